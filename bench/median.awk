# SPDX-License-Identifier: MIT
# The median of each numeric key=value field over the lines read (one line per
# run of the same case); other fields are taken from the first line.
#   awk -v n=RUNS -f bench/median.awk
{ for (f = 1; f <= NF; ++f) v[f, NR] = $f; fields = NF }
END {
  line = ""
  for (f = 1; f <= fields; ++f) {
    split(v[f, 1], kv, "=")
    if (kv[2] == "" || kv[2] !~ /^[0-9.]+$/) { line = line (f > 1 ? " " : "") v[f, 1]; continue }
    m = 0
    for (r = 1; r <= NR; ++r) { split(v[f, r], x, "="); a[r] = x[2] + 0 }
    for (i = 2; i <= NR; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    med = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    split(v[f, 1], kv, "=")
    dec = index(kv[2], ".") ? length(kv[2]) - index(kv[2], ".") : 0
    line = line (f > 1 ? " " : "") kv[1] "=" sprintf("%." dec "f", med)
  }
  print line " (median of " n ")"
}
