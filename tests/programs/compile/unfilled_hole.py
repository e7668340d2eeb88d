# ---- exit status 1, standard error ----
# error: cannot compile: unfilled hole `?` has type `int<'a>` — or: List.sum ?, Seq.sum ?, String.len ?, cbrt ? (fill it in)
#  --> 3:21
#   |
# 3 | let result = double ?
#   |                     ^
