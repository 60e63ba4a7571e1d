# How many tests Google Test skipped, and each one's name and the reason it
# gave, each test once however often it ran. Reads ctest's full log
# (Testing/Temporary/LastTest.log), which keeps what passing tests printed as
# well: a program that runs one suite per ctest test passes when some of the
# suite's tests skip, so ctest's own counts do not show them.

/^\[ RUN      \] / { test = $4; reason = ""; in_reason = 0; next }
test != "" && /(^|: )Skipped$/ { in_reason = 1; next }
# The end of one skipped test; the list gtest prints at the end of a run
# names them again, without a time.
/^\[  SKIPPED \] / && $4 == test && $5 ~ /^\(/ {
  sub(/ +$/, "", reason)
  if (!(test in why)) { order[count++] = test; why[test] = reason }
  test = ""; in_reason = 0
  next
}
/^\[ +(OK|FAILED) +\] / { test = ""; in_reason = 0; next }
in_reason && NF > 0 { reason = reason $0 " " }

END {
  print count " test" (count == 1 ? "" : "s") " skipped" (count > 0 ? ":" : "")
  for (i = 0; i < count; i++) {
    text = why[order[i]]
    if (text == "") text = "(no reason given)"
    print "  " order[i] ": " substr(text, 1, 300)
  }
}
