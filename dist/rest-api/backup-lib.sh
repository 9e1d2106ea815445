# Shared by the backup scripts (sourced, never run). The daemon writes the
# request's data to a script's standard input as one line of fields, each
# in double quotes, separated by TABs; inside the quotes \\ \" \t \n \r
# stand for a backslash, a double quote, a TAB, a line feed and a carriage
# return. The fields are only ever decoded into data: nothing here hands
# them to eval, to a shell or to a command as an option, and every path
# built from one is quoted.

set -u
: "${VORNHOME:?VORNHOME is not set}"
ARCHIVE=$VORNHOME/brix/confarchive
CONF=$VORNHOME/brix/conf
# The configuration format this installation writes into its backups.
BACKUP_VERSION=8.3

nl='
'
cr=$(printf '\r')

# The standard-input line, read once.
read_input() {
    INPUT=$(cat)
}

# Writes field number $1 (from 1) of the input line, decoded, to standard
# output without a line break. Status 1 when the line has no such field.
field() {
    printf '%s' "$INPUT" | awk -v want="$1" '
        { line = line (NR > 1 ? "\n" : "") $0 }
        END {
            n = 0; inside = 0; out = ""; len = length(line)
            for (i = 1; i <= len; i++) {
                c = substr(line, i, 1)
                if (!inside) {
                    if (c == "\"") { inside = 1; n++; out = "" }
                    continue
                }
                if (c == "\\") {
                    i++; c = substr(line, i, 1)
                    if (c == "t") c = "\t"; else if (c == "n") c = "\n"; else if (c == "r") c = "\r"
                } else if (c == "\"") {
                    inside = 0
                    if (n == want) { printf "%s", out; found = 1; exit 0 }
                    continue
                }
                out = out c
            }
            exit 1
        }'
}

# Whether $1 can name a backup: one entry of the archive directory that is
# not hidden (staging directories begin with "."), on one line.
valid_name() {
    case $1 in
        '' | .* | */*) return 1 ;;
        *"$nl"* | *"$cr"*) return 1 ;;
    esac
    return 0
}

# A temporary directory beside $1's contents (same file system, hidden from
# listings); removed on exit unless kept.
make_stage() {
    mkdir -p "$1" || return 1
    STAGE=$(mktemp -d "$1/.stage.XXXXXX") || return 1
    trap 'rm -rf -- "$STAGE"' EXIT
}
