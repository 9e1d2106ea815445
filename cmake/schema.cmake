# Generates the C++ of the configuration schemas (schema/config/*.json) and
# of the statistics counter schemas (schema/statistics/*.json) into
# ${CMAKE_BINARY_DIR}/generated/schema at build time, and sets
# VORN_SCHEMA_SOURCES to the generated files, for the resource library:
#
#   include(${CMAKE_SOURCE_DIR}/cmake/schema.cmake)
#   target_sources(vorn_resource PRIVATE ${VORN_SCHEMA_SOURCES})
#
# The list of outputs depends on the class names inside the schema files,
# so it is computed at configure time, and any change to a schema file, the
# version list or the generator re-runs the configure step.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VORN_SCHEMA_GENERATOR ${CMAKE_SOURCE_DIR}/tools/gen_schema.py)
set(VORN_SCHEMA_VERSIONS ${CMAKE_SOURCE_DIR}/schema/versions.json)
set(VORN_SCHEMA_OUT ${CMAKE_BINARY_DIR}/generated)
file(GLOB VORN_SCHEMA_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/schema/config/*.json)
list(SORT VORN_SCHEMA_FILES)
file(GLOB VORN_STATISTICS_SCHEMA_FILES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/schema/statistics/*.json)
list(SORT VORN_STATISTICS_SCHEMA_FILES)
set(vorn_statistics_args)
if(VORN_STATISTICS_SCHEMA_FILES)
  set(vorn_statistics_args --statistics ${VORN_STATISTICS_SCHEMA_FILES})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${VORN_SCHEMA_FILES} ${VORN_STATISTICS_SCHEMA_FILES} ${VORN_SCHEMA_VERSIONS}
             ${VORN_SCHEMA_GENERATOR})

execute_process(
  COMMAND ${Python3_EXECUTABLE} ${VORN_SCHEMA_GENERATOR} --versions ${VORN_SCHEMA_VERSIONS}
          --out ${VORN_SCHEMA_OUT} --list-outputs ${VORN_SCHEMA_FILES} ${vorn_statistics_args}
  OUTPUT_VARIABLE vorn_schema_outputs
  RESULT_VARIABLE vorn_schema_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT vorn_schema_result EQUAL 0)
  message(FATAL_ERROR "tools/gen_schema.py --list-outputs failed")
endif()
string(REPLACE "\n" ";" VORN_SCHEMA_SOURCES "${vorn_schema_outputs}")

# The generator rewrites only files whose text changed, so an edit to one
# schema recompiles only that type.
add_custom_command(
  OUTPUT ${VORN_SCHEMA_SOURCES}
  COMMAND ${Python3_EXECUTABLE} ${VORN_SCHEMA_GENERATOR} --versions ${VORN_SCHEMA_VERSIONS}
          --out ${VORN_SCHEMA_OUT} ${VORN_SCHEMA_FILES} ${vorn_statistics_args}
  DEPENDS ${VORN_SCHEMA_GENERATOR} ${VORN_SCHEMA_VERSIONS} ${VORN_SCHEMA_FILES}
          ${VORN_STATISTICS_SCHEMA_FILES}
  COMMENT "Generating C++ from the configuration and statistics schemas"
  VERBATIM)

# The generated sources are constant tables of plain records (see
# src/resource/schema_records.h) and compile at the build's own flags.
