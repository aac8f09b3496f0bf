#!/usr/bin/env bash
# Renders a manual page as `man` shows it in an 80-column terminal and checks
# that no command is broken across lines: no line is wider than 80 columns,
# every command shown apart (a line of a no-fill block .nf ... .fi, or a bold
# line of an indented block .RS ... .RE) is one rendered line, and words
# joined by non-breaking spaces (\ ) stay on one line.
#
#   tests/package/man_page_test.sh PAGE
set -euo pipefail
page=$1
width=80

rendered=$(MANWIDTH=$width MAN_KEEP_FORMATTING='' man -l "$page" 2>&1 | col -bx)
failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# The source text of a roff line as it is printed (fonts, quotes and escapes removed).
plain() {
    sed -E 's/^\.(B|I|BR|IR|RB|RI) +//; s/^"(.*)"$/\1/; s/\\f[BIRP]//g;
            s/\\-/-/g; s/\\e/\\/g; s/\\ / /g; s/\\://g'
}
rendered_line() {  # succeeds when one rendered line is TEXT, leading blanks aside
    local text
    text=$(sed -E 's/^ +//' <<<"$1")
    sed -E 's/^ +//; s/ +$//' <<<"$rendered" | grep -qxF -- "$text"
}

while IFS= read -r line; do
    [ "${#line}" -le $width ] || fail "wider than $width columns: '$line'"
done <<<"$rendered"

blocks=$(awk '/^\.(fi|RE)/ { inside = 0 } /^\.(nf|RS)/ { inside = 1 }
              inside && (!/^\./ || /^\.B /) { print }' "$page")
[ -n "$blocks" ] || fail "no command shown apart in $page"
while IFS= read -r line; do
    text=$(plain <<<"$line")
    rendered_line "$text" || fail "the command '$text' is not one line"
done <<<"$blocks"

while IFS= read -r joined; do
    text=$(plain <<<"$joined")
    grep -qF -- "$text" <<<"$rendered" || fail "'$text' is broken across lines"
done < <(grep -oE '[^ ]+(\\ [^ ]+)+' "$page")

[ "$failures" -eq 0 ] || { printf '%s\n' "$rendered"; exit 1; }
echo "ok: $page at $width columns"
