#!/bin/sh
# Runs valgrind with the arguments given. Valgrind knows an instruction only when the CPU says it
# has it: on a virtual CPU that hides rdtscp (which libhwy, under libjxl, runs as it loads) it
# cannot run the binary at all, and the check is skipped (77) rather than failed.
out=$(mktemp)
"$@" >"$out" 2>&1
rc=$?
cat "$out"
if [ "$rc" -ne 0 ] && grep -q 'Illegal opcode at address' "$out"; then
    echo "valgrind cannot run this binary on this CPU: skipped"
    rc=77
fi
rm -f "$out"
exit "$rc"
