# ---- exit status 1, standard error ----
# error: `+` is numeric and does not concatenate strings — use `String.concat a b`
#  --> 3:13
#   |
# 3 | let b = a + "one"
#   |             ^^^^^
