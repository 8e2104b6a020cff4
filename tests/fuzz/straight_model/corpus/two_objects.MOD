#MODEL_FILE
dimension 12.8 12.8 8
center 6.4 6.4 4
wave 0 time 0
object 1 1 1 1
point 1 0.2 0.2 0.4 0 0
point 2 0.6 0.2 0.4 0 0
point 3 0.6 0.6 0.4 0 0
object 2 2 1 1
point 1 0.1 0.7 0.2 0 0
point 2 0.7 0.1 0.6 0 0
end
