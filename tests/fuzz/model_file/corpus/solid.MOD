#MODEL_FILE
wave 0 time 0
object 1 3 1 1
poltype 4
vert 0 0 0 1
vert 1 0 0 1
vert 0 1 0 0
vert 0 0 1 1
vert 1 0 1 1
vert 0 1 1 0
vert 1 1 1 0
end
