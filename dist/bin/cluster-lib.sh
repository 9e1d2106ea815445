# Shell functions shared by replicate-config, replicate-receive and
# scripts/make-home. Sourced, never run. Bash only.
#
# Member names come from file names under conf/brixs/, that is from
# configuration that travels between machines, so every name is checked
# with valid_member before it is used as a host, a file name or an
# argument, and it is always passed as one argument, never through a shell.

# valid_ip ADDR: an IPv4 literal (dotted quad) or an IPv6 literal (hex
# digits, colons and an optional dotted quad tail; no zone index).
valid_ip() {
    local a=$1 o
    if [[ $a =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]]; then
        for o in "${BASH_REMATCH[@]:1}"; do
            [ $((10#$o)) -le 255 ] || return 1
        done
        return 0
    fi
    [[ $a =~ ^[0-9A-Fa-f:.]{2,45}$ && $a == *:*:* && $a != *:::* ]]
}

# valid_member NAME: a host name (letters, digits and inner hyphens in dot
# separated labels of at most 63 characters, 253 in all) or an IP literal.
# Whatever passes contains no white space, no shell or glob character, no
# slash, and does not start with '-' or '.'.
valid_member() {
    local n=$1
    local label='[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?'
    [ ${#n} -ge 1 ] && [ ${#n} -le 253 ] || return 1
    [[ $n =~ ^$label(\.$label)*$ ]] || valid_ip "$n"
}

# printable TEXT: TEXT with every character that is not printable replaced
# by '?', so that a hostile name cannot break a log line in two.
printable() {
    local t=$1
    printf '%s' "${t//[^[:print:]]/?}"
}

# kv_get FILE KEY: the value of KEY in a configuration file of "key value"
# lines (key, then tabs or spaces, then the value). Nothing and status 1
# when the file or the key is missing.
kv_get() {
    local file=$1 key=$2 line k
    [ -r "$file" ] || return 1
    while IFS= read -r line || [ -n "$line" ]; do
        k=${line%%[[:space:]]*}
        [ "$k" = "$key" ] || continue
        line=${line#"$k"}
        line=${line#"${line%%[![:space:]]*}"}
        printf '%s' "$line"
        return 0
    done < "$file"
    return 1
}

# kv_set FILE KEY VALUE: replaces (or appends) one key, by writing a new
# file beside FILE and renaming it over FILE.
kv_set() {
    local file=$1 key=$2 value=$3 line k tmp
    tmp=$(mktemp "$file.XXXXXX") || return 1
    if [ -e "$file" ]; then
        while IFS= read -r line || [ -n "$line" ]; do
            k=${line%%[[:space:]]*}
            [ "$k" = "$key" ] || printf '%s\n' "$line"
        done < "$file" > "$tmp"
    fi
    printf '%s\t%s\n' "$key" "$value" >> "$tmp"
    chmod 644 "$tmp" && mv -f "$tmp" "$file" || { rm -f "$tmp"; return 1; }
}

# snapshot_file SENDER: the name under which a sender's snapshot is kept in
# a receiver's incoming directory. Colons of IPv6 names become '_' so that
# the name never reads as a remote "host:path" to rsync.
snapshot_file() {
    printf '%s.tar' "${1//:/_}"
}
