/*
 * Program entry point for the configuration daemon.
 */
#include "daemon/configd.h"

// Hands argc and argv to ConfigD::Main and returns its exit status.
int main(int argc, char** argv) {
    return vorn::ConfigD::Main(argc, argv);
}
