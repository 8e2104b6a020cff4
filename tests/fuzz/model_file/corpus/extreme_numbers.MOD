#MODEL_FILE
object 1 1 1 1
point 1 0 0 0 0 0
object -2147483648 1 1 1
object 0 -1 1 1
object 2147483647 1 1 1
point 1 1 1 1 0 0
object 0 -1 1 1
bb -2147483648 1 1 1 0 0
end
