#pragma once
// Model files: the text form of the whole model ("#MODEL_FILE" and its
// records) and the vertex normals computed after polygon objects are read.

#include "modelstore/model_store.h"

namespace modelstore {

// Writes the model to `path` through a temporary file in the same folder
// that replaces the old file only when every write succeeded; 1, or 0 after
// "Unable To Save To File %s" (the old file then stays).
int model_file_write(const char* path);

// Reads model().model_file_name into the model; mode 1 first asks for the
// name. 1 when the file was read, 0 otherwise.
int model_file_read(int mode);

// Computes the vertex normals of one polygon object.
void compute_vertex_normals(ModelObject* object);

}  // namespace modelstore
