#MODEL_FILE
object 1 1 1 1
point 1 0 0 0 0 0
point 2 1e38 -1e38 3e38 0 0
point 3 nan inf -inf 0 0
point 4 1e-40 0 1e-40 0 0
point 5 0.1 0.1 0.1 0 0
point 6 0.1 0.1000001 0.1 0 0
object 2147483647 1 1 1
point 1 0.4 0.4 0.4 0 0
point 2 0.4 0.4 0.4 0 0
