#pragma once
// Named numeric arrays in level-5 MAT-files of compressed variables: the
// reader, the writers, a structure dump and a summary printer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "math/matrix.hpp"

namespace math {

using VectorI = Eigen::VectorXi;

// The variables of one file, by name in byte-wise order.
struct MatlabFile {
    std::map<std::string, Matrix> matrixD;
    std::map<std::string, MatrixI> matrixI;
    std::map<std::string, Vector> vectorD;
    std::map<std::string, VectorI> vectorI;
    std::map<std::string, double> dvals;
    std::map<std::string, int32_t> ivals;
};

// Writes the four array maps (dvals and ivals are not written) to `path`.
// False when the file cannot be opened or written whole, or when a variable
// could not be compressed (it is then left out).
bool matwrite(const char* path, const MatlabFile& file);
// Writes "<name>.mat" holding the one variable `name`; a vector is stored as
// 1 x n. False as above.
bool matwrite(const char* name, const VectorI& v);
bool matwrite(const char* name, const Vector& v);
bool matwrite(const char* name, const MatrixI& m);
bool matwrite(const char* name, const Matrix& m);

// Adds the file's variables to `file` (an entry of the same name in the
// receiving map is replaced). False when the file cannot be opened, its
// header is short or not of this format, or the file ends inside an element.
bool matread(const char* path, MatlabFile& file);
// Prints the structure of the file on standard output; false as matread.
bool matdump(const char* path);

// Stores the one inflated miMATRIX element `element` (its tag included) into
// `file`, never reading outside it. Arrays of more than `maxValues` values
// are refused with a message.
void extractVariable(const unsigned char* element, size_t size, MatlabFile& file,
                     uint64_t maxValues = uint64_t(1) << 31);

}  // namespace math

// The summary: per map its label and one line per entry.
std::ostream& operator<<(std::ostream& out, const math::MatlabFile& file);
