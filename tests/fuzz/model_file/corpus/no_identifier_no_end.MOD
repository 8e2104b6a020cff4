object 0 -1 1 1
point 1 0 0 0 1 1 0.5 a label
branch 1 1 1 1 0 0
bp 1 2 2 2 0 0
bb 0 3 3 3 0 0
branch 1 4 4 4 0 0
dot 1 1 1
object 0 -1 1 1
object 0 -1 1 1
wave 9 x 2
point 1 1 1 1 0 1
