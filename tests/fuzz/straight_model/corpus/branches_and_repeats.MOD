#MODEL_FILE
object 4 1 1 1
point 1 0.1 0.1 0.1 0 0
point 2 0.1 0.1 0.1 0 0
branch 1
point 3 0.5 0.1 0.1 0 0
vert 0.1 0.2 0.3 1
dot 1 0.2 0.2 0.2
# comment
point 4 0.5 0.5 0.1 0 0
object 5 1 1 1
point 1 0.3 0.3 0.3 0 0
end
