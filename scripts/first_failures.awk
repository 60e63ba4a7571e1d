# The first failure each failed test printed, on one line: where and what,
# so that a console that keeps only the end of the output still tells why.
# Reads what `ctest --output-on-failure` wrote.

function flush() {
  if (name != "" && what != "") print "  " name ": " substr(what, 1, 400)
  name = ""; what = ""; lines = 0
}

/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
  flush()
  if ($0 ~ /\*\*\*(Failed|Exception)/) name = $4
  next
}
/^ +Start +[0-9]+: / { next }
name != "" && what == "" && /(: Failure$|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:)/ {
  sub(/^.*\/(src|tests)\//, "")
  what = $0; lines = 4; next
}
lines > 0 { sub(/^ +/, ""); what = what " | " $0; lines--; next }
END { flush() }
