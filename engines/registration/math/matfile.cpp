// Level-5 MAT-files: compressed variables written and read, the structure
// dump and the summary printer. Numbers are in the machine's byte order.
#include "math/matfile.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <strings.h>
#include <vector>

#include "imwin/output_file.hpp"

namespace math {

namespace {

// Moves named arrays between the maps of a MatlabFile and the compressed elements of a MAT-file.
// On the way in, openChecked accepts the 128-byte header, readTopLevel fetches one element at a
// time, inflateElement expands it and extractVariable decodes its subelements through readTag. The
// dump shares the first three steps but prints raw bytes. On the way out, compressVar lays out and
// deflates one element, Writer puts it behind a tag, and close() decides whether the temporary
// file is committed.
constexpr uint32_t miINT8 = 1, miUINT8 = 2, miINT16 = 3, miUINT16 = 4, miINT32 = 5, miUINT32 = 6,
                   miSINGLE = 7, miDOUBLE = 9, miMATRIX = 14, miCOMPRESSED = 15;
constexpr uint8_t mxDOUBLE_CLASS = 6, mxOPAQUE_CLASS = 17;
// The header bytes 'I' and 'M' (0x49, 0x4D) read as a little-endian 16-bit number.
constexpr uint16_t kEndian = 0x4D49;
// Largest inflated element accepted: the format counts bytes in 32 bits.
constexpr uint64_t kMaxInflated = uint64_t(1) << 32;

uint32_t load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t load16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void store32(unsigned char* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
// Rounds up to the 8-byte boundary on which subelements start: 3 gives 8, 8 stays 8 and 0 stays 0.
size_t pad8(size_t n) {
    return (n + 7) / 8 * 8;
}

// One decoded subelement tag; `data` and `length` lie inside the element.
struct Tag {
    uint32_t type = 0;
    uint32_t length = 0;
    size_t data = 0;  // offset of the data
    size_t next = 0;  // offset of the following subelement
};

// The small form packs length and type into one 32-bit word, length in the upper half, with up to
// four data bytes right behind it. Type codes fit in 16 bits, so a nonzero upper half marks this
// form: the word 0x00030001 is type 1 with 3 bytes. An empty subelement therefore reads as the
// long form.
bool smallForm(const unsigned char* p) {
    return load16(p + 2) != 0;
}
uint32_t getType(const unsigned char* p) {
    return smallForm(p) ? load16(p) : load32(p);
}
uint32_t getLength(const unsigned char* p) {
    return smallForm(p) ? load16(p + 2) : load32(p + 4);
}
// A small-form subelement takes 8 bytes in total. A long one takes its 8-byte tag plus padded
// data: a tag at 40 with length 3 is followed by the next tag at 56.
uint64_t nextTagOffset(const unsigned char* p, size_t at) {
    return smallForm(p) ? at + 8 : at + 8 + pad8(uint64_t(load32(p + 4)));
}
// The stored name needs no terminator; it ends at the tag's length or at an earlier zero byte.
std::string getName(const unsigned char* element, const Tag& tag) {
    const char* s = reinterpret_cast<const char*>(element + tag.data);
    return std::string(s, strnlen(s, tag.length));
}

// Decodes the tag at `at`; false (after a message) when the tag or its data
// would reach past `end`.
bool readTag(const unsigned char* element, size_t at, size_t end, Tag& tag) {
    // The order matters: the sizes are unsigned, so end - at would wrap to a huge number if at
    // were already past end.
    if (at > end || end - at < 8) {
        std::cerr << "Invalid subelement at offset " << at << " of a " << end
                  << "-byte element: no room for its tag" << std::endl;
        return false;
    }
    const unsigned char* p = element + at;
    tag.type = getType(p);
    tag.length = getLength(p);
    tag.data = at + (smallForm(p) ? 4 : 8);
    const uint64_t next = nextTagOffset(p, at);
    // The sum is taken in 64 bits so that a length near 2^32 cannot wrap round and pass the check
    // against end.
    const uint64_t dataEnd = uint64_t(tag.data) + tag.length;
    if (dataEnd > end || (smallForm(p) && tag.length > 4)) {
        std::cerr << "Invalid length " << tag.length << " of the subelement at offset " << at
                  << " of a " << end << "-byte element" << std::endl;
        return false;
    }
    // The padding of the last subelement may be absent. Its data have already been checked, so
    // only the following offset is cut back to end.
    tag.next = size_t(std::min<uint64_t>(next, uint64_t(end)));
    return true;
}

// Width of a data type of the table; 0 for an unknown one.
size_t typeWidth(uint32_t type) {
    switch (type) {
        case miINT8:
        case miUINT8:
            return 1;
        case miINT16:
        case miUINT16:
            return 2;
        case miINT32:
        case miUINT32:
        case miSINGLE:
            return 4;
        case miDOUBLE:
            return 8;
        default:
            return 0;
    }
}

// Value k of the data at p, of a known type, as a double.
double valueAt(const unsigned char* p, uint32_t type, size_t k) {
    // Values are copied out with memcpy because the data need not be aligned for their type. The
    // default branch reads 8 bytes as a double, so callers must first reject types for which
    // typeWidth gives 0.
    switch (type) {
        case miINT8:
            return double(int8_t(p[k]));
        case miUINT8:
            return double(p[k]);
        case miINT16: {
            int16_t v;
            std::memcpy(&v, p + 2 * k, 2);
            return v;
        }
        case miUINT16: {
            uint16_t v;
            std::memcpy(&v, p + 2 * k, 2);
            return v;
        }
        case miINT32: {
            int32_t v;
            std::memcpy(&v, p + 4 * k, 4);
            return v;
        }
        case miUINT32: {
            uint32_t v;
            std::memcpy(&v, p + 4 * k, 4);
            return v;
        }
        case miSINGLE: {
            float v;
            std::memcpy(&v, p + 4 * k, 4);
            return v;
        }
        default: {
            double v;
            std::memcpy(&v, p + 8 * k, 8);
            return v;
        }
    }
}

void unknownType(uint32_t type) {
    std::cerr << "Unknown type " << type << " for variable" << std::endl;
}

// Converts a double to int as a cast does, without the undefined cases.
int32_t toInt(double v) {
    // NaN becomes 0 and values outside the range stop at its limits, so 3e9 gives 2147483647; the
    // rest lose their fraction, so -1.9 gives -1.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// Fills `count` array slots (column-major index k) from the real part.
template <typename Store>
void fill(const unsigned char* element, const Tag& real, uint64_t count, Store store) {
    const size_t width = typeWidth(real.type);
    if (width == 0) {
        unknownType(real.type);
        return;
    }
    // The stored length and the dimensions may disagree, so the smaller count wins. With 24 bytes
    // of doubles for a 2 x 2 array, three slots are filled and the fourth keeps the zero set by
    // the caller; surplus data are ignored.
    const uint64_t available = real.length / width;
    const uint64_t n = std::min(available, count);
    for (uint64_t k = 0; k < n; ++k) store(k, valueAt(element + real.data, real.type, size_t(k)));
}

void extractVector(const unsigned char* element, const Tag& real, const std::string& name,
                   uint64_t length, MatlabFile& file) {
    // The stored data type, not the array class, picks the map. Doubles go to vectorD and
    // everything else to vectorI, where singles lose their fraction in toInt. An unknown type
    // leaves an all-zero entry after the message.
    if (real.type == miDOUBLE) {
        Vector& v = file.vectorD[name];
        v = Vector::Zero(Eigen::Index(length));
        fill(element, real, length, [&](uint64_t k, double x) { v(Eigen::Index(k)) = x; });
    } else {
        VectorI& v = file.vectorI[name];
        v = VectorI::Zero(Eigen::Index(length));
        fill(element, real, length, [&](uint64_t k, double x) { v(Eigen::Index(k)) = toInt(x); });
    }
}

void extractMatrix(const unsigned char* element, const Tag& real, const std::string& name,
                   int32_t rows, int32_t cols, MatlabFile& file) {
    const uint64_t count = uint64_t(rows) * uint64_t(cols);
    if (real.type == miDOUBLE) {
        Matrix& m = file.matrixD[name];
        m = Matrix::Zero(rows, cols);
        // The file counts down the columns while m is row-major, so the slot is worked out from k:
        // with 2 rows, value 3 belongs to row 1, column 1. No division by zero can occur, since
        // zero rows give a count of 0 and fill then never calls this.
        fill(element, real, count, [&](uint64_t k, double x) { m(k % rows, k / rows) = x; });
    } else {
        MatrixI& m = file.matrixI[name];
        m = MatrixI::Zero(rows, cols);
        fill(element, real, count, [&](uint64_t k, double x) { m(k % rows, k / rows) = toInt(x); });
    }
}

// Walks the subelements of an opaque-class array; nothing is stored.
void extractOptions(const unsigned char* element, size_t at, size_t end) {
    Tag tag;
    // A decoded tag puts next at least 8 bytes further on or at end, so the walk advances until
    // the element is used up or a tag is refused.
    while (at < end && readTag(element, at, end, tag)) {
        if (tag.next <= at) break;
        at = tag.next;
    }
}

// Inflates `compressed` into `out`; false on any zlib failure.
bool inflateElement(const std::vector<unsigned char>& compressed, std::vector<unsigned char>& out) {
    // The inflated size is not stored outside the stream, so the buffer starts at twice the input,
    // at least 64 bytes, and doubles while zlib reports it as too small: 100 compressed bytes try
    // 200, 400, 800 and so on. The limit ends the doubling.
    uint64_t capacity = std::max<uint64_t>(2 * uint64_t(compressed.size()), 64);
    for (;;) {
        if (capacity > kMaxInflated) return false;
        out.resize(size_t(capacity));
        uLongf length = uLongf(capacity);
        const int status =
            uncompress(out.data(), &length, compressed.data(), uLong(compressed.size()));
        if (status == Z_OK) {
            // zlib has set length to the bytes it really produced; the buffer is cut to that size
            // because extractVariable takes it as the end of the element.
            out.resize(length);
            return true;
        }
        if (status != Z_BUF_ERROR) return false;
        capacity *= 2;
    }
}

// The open file with its checked header.
struct Reader {
    FILE* file = nullptr;
    std::string text;
    // Closing here covers each early return of openChecked, matread and matdump.
    ~Reader() {
        if (file) std::fclose(file);
    }
};

bool openChecked(const char* path, Reader& r) {
    r.file = std::fopen(path, "rb");
    if (!r.file) {
        std::cerr << "Could not open " << path << " for reading" << std::endl;
        return false;
    }
    unsigned char header[128];
    if (std::fread(header, 1, 128, r.file) != 128) {
        std::cerr << "Could not read " << path << " read error" << std::endl;
        return false;
    }
    // The header text need not contain a zero byte, so one is set to make the conversion to a
    // string stop inside the buffer.
    header[115] = 0;
    r.text = reinterpret_cast<const char*>(header);
    if (strncasecmp(r.text.c_str(), "MATLAB 5.0", 10) != 0) {
        std::cerr << "Invalid header " << r.text << " only matlab 5.0 format supported"
                  << std::endl;
        return false;
    }
    if (load16(header + 126) != kEndian)
        std::cerr << "Invalid header " << r.text << " only support native format." << std::endl;
    return true;
}

enum class Next { element, end, truncated };

// Reads the next top-level element. Compressed ones are returned in
// `compressed`; others are skipped after "Invalid type: ".
Next readTopLevel(Reader& r, uint32_t& type, uint32_t& length,
                  std::vector<unsigned char>& compressed, bool announce) {
    unsigned char tag[8];
    // Fewer than 8 remaining bytes, none included, count as the regular end of the file and not as
    // an error.
    if (std::fread(tag, 1, 8, r.file) != 8) return Next::end;
    type = load32(tag);
    length = load32(tag + 4);
    if (announce) {
        std::cout << "vhead.type: " << type << std::endl;
        std::cout << "vhead.length: " << length << std::endl;
    }
    // The length is checked against the rest of the file before anything
    // is skipped or allocated.
    const long here = std::ftell(r.file);
    std::fseek(r.file, 0, SEEK_END);
    const long size = std::ftell(r.file);
    std::fseek(r.file, here, SEEK_SET);
    // The sign and order tests come first, so a failed ftell or a negative difference never
    // reaches the unsigned conversion.
    const bool fits = here >= 0 && size >= here && uint64_t(size - here) >= length;
    if (type != miCOMPRESSED) {
        std::cout << "Invalid type: " << type << std::endl;
        if (!fits) return Next::truncated;
        std::fseek(r.file, here + long(length), SEEK_SET);
        compressed.clear();
        return Next::element;
    }
    if (!fits) return Next::truncated;
    compressed.resize(length);
    if (std::fread(compressed.data(), 1, length, r.file) != length) return Next::truncated;
    return Next::element;
}

// Lays out one miMATRIX element of `rows` x `cols` values (value k at
// column-major position k) and compresses it; nullptr after "error
// compressing data" when that fails.
template <typename T>
unsigned char* compressVar(const char* name, uint32_t dataType, int32_t rows, int32_t cols,
                           const T* values, bool rowMajor, uLongf& compressedLength) {
    compressedLength = 0;
    const size_t nameLength = std::strlen(name);
    const uint64_t count = uint64_t(rows) * uint64_t(cols);
    const uint64_t dataBytes = count * sizeof(T);
    // Counts the array flags (16), the dimensions (16), then the name and the values, each with an
    // 8-byte tag and padding. A 2 x 3 double matrix named abc gives 16 + 16 + 8 + 8 + 8 + 48 =
    // 104, and the whole element with its own tag takes 112 bytes.
    const uint64_t body = 16 + 16 + 8 + pad8(nameLength) + 8 + pad8(dataBytes);
    if (body + 8 > std::numeric_limits<uint32_t>::max() || dataBytes > UINT32_MAX) {
        std::cerr << "error compressing data" << std::endl;
        return nullptr;
    }
    // Zero filling supplies the padding and the remaining flag bytes, which are not written below.
    std::vector<unsigned char> element(size_t(body + 8), 0);
    unsigned char* p = element.data();
    store32(p, miMATRIX);
    store32(p + 4, uint32_t(body));
    store32(p + 8, miUINT32);
    store32(p + 12, 8);
    p[16] = mxDOUBLE_CLASS;
    store32(p + 24, miINT32);
    store32(p + 28, 8);
    store32(p + 32, uint32_t(rows));
    store32(p + 36, uint32_t(cols));
    store32(p + 40, miINT8);
    store32(p + 44, uint32_t(nameLength));
    std::memcpy(p + 48, name, nameLength);
    unsigned char* real = p + 48 + pad8(nameLength);
    store32(real, dataType);
    store32(real + 4, uint32_t(dataBytes));
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t r = k % uint64_t(rows), c = k / uint64_t(rows);
        // The format wants column-major order. For a row-major 2 x 3 matrix, k = 3 is row 1,
        // column 1 and comes from values[1 * 3 + 1] = values[4].
        const T v = rowMajor ? values[r * uint64_t(cols) + c] : values[k];
        std::memcpy(real + 8 + k * sizeof(T), &v, sizeof(T));
    }
    const uLong sourceLength = uLong(element.size());
    // compressBound gives the worst case, so the single compress call has room enough; compress
    // then replaces capacity with the length actually used. The buffer comes from malloc, and the
    // caller must release it with free.
    uLongf capacity = compressBound(sourceLength) + 8;
    auto* out = static_cast<unsigned char*>(std::malloc(capacity));
    if (!out) throw std::bad_alloc();
    if (compress(out, &capacity, element.data(), sourceLength) != Z_OK) {
        std::free(out);
        std::cerr << "error compressing data" << std::endl;
        return nullptr;
    }
    compressedLength = capacity;
    return out;
}

unsigned char* compressVar(const char* name, const Matrix& m, uLongf& length) {
    return compressVar(name, miDOUBLE, int32_t(m.rows()), int32_t(m.cols()), m.data(), true,
                       length);
}
unsigned char* compressVar(const char* name, const MatrixI& m, uLongf& length) {
    return compressVar(name, miINT32, int32_t(m.rows()), int32_t(m.cols()), m.data(), true, length);
}
// A vector goes out as one row. With a single element it is a 1 x 1 array, which extractVariable
// puts into dvals, so it does not come back as a vector; an empty one is 1 x 0 and does.
unsigned char* compressVar(const char* name, const Vector& v, uLongf& length) {
    return compressVar(name, miDOUBLE, 1, int32_t(v.size()), v.data(), false, length);
}
unsigned char* compressVar(const char* name, const VectorI& v, uLongf& length) {
    return compressVar(name, miINT32, 1, int32_t(v.size()), v.data(), false, length);
}

// The open output with its header written.
class Writer {
  public:
    // The file is written under a temporary name beside the path and put
    // in place by close(); a path that is not a regular file is refused.
    explicit Writer(const std::string& path) : path_(path) {
        int fd = -1;
        // The refusal test runs first, so no temporary file is created for a path that cannot be
        // used.
        if (imwin::outputPathRefusal(path).empty() && temporary_.create(path, &fd)) {
            file_ = fdopen(fd, "wb");
            // Once fdopen succeeds the stream owns the descriptor; only after a failure must it be
            // closed separately.
            if (!file_) ::close(fd);
        }
        if (!file_) {
            temporary_.discard();
            std::cerr << "Could not open " << path << " for writing" << std::endl;
            return;
        }
        char text[116] = {};
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char when[32] = {};
        asctime_r(&local, when);
        std::snprintf(text, sizeof text, "MATLAB 5.0 MAT-file, Platform: GLNXA64, Created on: %s",
                      when);
        unsigned char header[128] = {};
        std::memcpy(header, text, sizeof text);
        // The version and the two marker bytes fill the last four header bytes, 124 to 127. The
        // marker is the one openChecked compares with kEndian.
        const uint16_t version = 0x0100;
        std::memcpy(header + 124, &version, 2);
        header[126] = 'I';
        header[127] = 'M';
        ok_ = std::fwrite(header, 1, 128, file_) == 128;
    }
    ~Writer() {
        // close() sets file_ to null, so this acts when close() was never reached, for example
        // after compressVar threw bad_alloc.
        if (file_) std::fclose(file_);
    }
    bool opened() const { return file_ != nullptr; }

    template <typename A>
    void add(const std::string& name, const A& array) {
        if (!file_) return;
        uLongf length = 0;
        unsigned char* data = compressVar(name.c_str(), array, length);
        if (!data) {
            ok_ = false;
            return;
        }
        unsigned char tag[8];
        store32(tag, miCOMPRESSED);
        store32(tag + 4, uint32_t(length));
        // ok_ stands last so that this variable is still written after an earlier failure, while
        // that failure stays recorded. No padding follows the data, which matches readTopLevel
        // taking exactly length bytes.
        ok_ = std::fwrite(tag, 1, 8, file_) == 8 && std::fwrite(data, 1, length, file_) == length &&
              ok_;
        std::free(data);
    }

    bool close() {
        if (!file_) return false;
        // Buffered bytes may reach the disk only in fclose, so its result counts as part of the
        // write. A single failure in the header, a variable or this step discards the temporary
        // file instead of committing it.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        const bool written = ok_ && closed;
        if (written) {
            const std::string reason = temporary_.commit();
            if (!reason.empty()) {
                std::cerr << "Could not write " << path_ << ": " << reason << std::endl;
                return false;
            }
            return true;
        }
        temporary_.discard();
        std::cerr << "Could not write " << path_ << std::endl;
        return false;
    }

  private:
    std::string path_;
    imwin::TemporaryFile temporary_;
    FILE* file_ = nullptr;
    bool ok_ = false;
};

template <typename A>
bool writeOne(const char* name, const A& array) {
    Writer w(std::string(name) + ".mat");
    if (!w.opened()) return false;
    w.add(name, array);
    return w.close();
}

}  // namespace

void extractVariable(const unsigned char* element, size_t size, MatlabFile& file,
                     uint64_t maxValues) {
    // The element's own tag takes 8 bytes, so the first subelement starts at offset 8. They are
    // read in the fixed order flags, dimensions, name, values, each found through the next offset
    // of the one before.
    if (size < 8) return;
    const uint32_t type = load32(element);
    if (type != miMATRIX) {
        std::cout << "Invalid type: " << type << std::endl;
        return;
    }
    const size_t end = size;
    Tag flags, dims, name, real;
    if (!readTag(element, 8, end, flags)) return;
    if (flags.length < 1) return;
    // The first flag byte is the array class; classes other than the two handled here are skipped
    // without a message.
    const uint8_t arrayClass = element[flags.data];
    if (arrayClass == mxOPAQUE_CLASS) {
        extractOptions(element, flags.next, end);
        return;
    }
    if (arrayClass != mxDOUBLE_CLASS) return;
    if (!readTag(element, flags.next, end, dims)) return;
    // Eight bytes are exactly two 32-bit dimensions, so arrays of three or more dimensions are
    // refused here.
    if (dims.length != 8) {
        std::cerr << "Error parsing Matrix dimensions, size: " << dims.length << std::endl;
        return;
    }
    int32_t rows, cols;
    std::memcpy(&rows, element + dims.data, 4);
    std::memcpy(&cols, element + dims.data + 4, 4);
    if (!readTag(element, dims.next, end, name)) return;
    const std::string key = getName(element, name);
    // Both factors are below 2^31, so the 64-bit product cannot overflow. This must come before
    // the extract functions, which allocate from these dimensions before they look at how much
    // data is present.
    if (rows < 0 || cols < 0 || uint64_t(rows) * uint64_t(cols) > maxValues) {
        std::cerr << "Invalid dimensions " << rows << " x " << cols << " of variable " << key
                  << std::endl;
        return;
    }
    if (rows == 1 && cols == 1) {
        if (name.next >= end) return;
        if (!readTag(element, name.next, end, real)) return;
        // A single value is kept as a double whatever its stored type. It is 0 when the data are
        // too short for one value and NaN when the type is unknown.
        double& value = file.dvals[key];
        value = 0.0;
        const size_t width = typeWidth(real.type);
        if (width == 0) {
            unknownType(real.type);
            value = std::nan("");
        } else if (real.length >= width) {
            value = valueAt(element + real.data, real.type, 0);
        }
        return;
    }
    // True when exactly one dimension is 1, so 1 x 3 and 3 x 1 both become vectors of length 3 and
    // their orientation is lost. 1 x 0 also counts as a vector, while 0 x 0 or 0 x 5 is dropped by
    // the next test.
    const bool vector = (rows == 1) != (cols == 1);
    if (!vector && uint64_t(rows) * uint64_t(cols) == 0) return;
    if (!readTag(element, name.next, end, real)) return;
    if (vector) {
        // A zero dimension gives an empty vector.
        const uint64_t length = rows == 0 || cols == 0 ? 0 : uint64_t(std::max(rows, cols));
        extractVector(element, real, key, length, file);
    } else {
        extractMatrix(element, real, key, rows, cols, file);
    }
}

bool matread(const char* path, MatlabFile& file) {
    Reader r;
    if (!openChecked(path, r)) return false;
    std::vector<unsigned char> compressed, element;
    for (;;) {
        uint32_t type = 0, length = 0;
        const Next next = readTopLevel(r, type, length, compressed, false);
        if (next == Next::end) return true;
        if (next == Next::truncated) {
            std::cerr << "Could not read " << path << " read error" << std::endl;
            return false;
        }
        if (type != miCOMPRESSED) continue;
        // An element that cannot be inflated is passed over and reading goes on; the file position
        // is already behind it, so the following variables are still found.
        if (!inflateElement(compressed, element)) continue;
        extractVariable(element.data(), element.size(), file);
    }
}

bool matdump(const char* path) {
    Reader r;
    if (!openChecked(path, r)) return false;
    std::cout << "Desc: " << r.text << std::endl;
    unsigned char endian[2] = {0, 0};
    // Reading the two marker bytes leaves the position at 128, where the first element starts, as
    // readTopLevel expects.
    std::fseek(r.file, 126, SEEK_SET);
    if (std::fread(endian, 1, 2, r.file) != 2) return false;
    std::cout << "Endian: " << char(endian[0]) << char(endian[1]) << std::endl;
    const std::string rule(27, '=');
    std::vector<unsigned char> compressed, element;
    for (;;) {
        uint32_t type = 0, length = 0;
        const Next next = readTopLevel(r, type, length, compressed, true);
        if (next == Next::end) return true;
        if (next == Next::truncated) {
            std::cerr << "Could not read " << path << " read error" << std::endl;
            return false;
        }
        if (type != miCOMPRESSED) continue;
        if (!inflateElement(compressed, element)) continue;
        std::cout << "Uncompressed size: " << element.size() << std::endl;
        if (element.size() < 8) continue;
        const uint32_t headType = load32(element.data());
        const uint32_t headLength = load32(element.data() + 4);
        std::cout << "head.type: " << headType << std::endl;
        std::cout << "head.length: " << headLength << std::endl;
        if (headType != miMATRIX) {
            std::cout << "Invalid type: " << headType << std::endl;
            continue;
        }
        std::cout << rule << std::endl;
        // Bytes counted from the element's tag, never past the element.
        const size_t shown = std::min<size_t>(headLength, element.size());
        char number[16];
        for (size_t i = 0; i < shown; ++i) {
            std::snprintf(number, sizeof number, " %6.6d", int(element[i]));
            std::cout << number;
            // Breaks the line after every eighth byte, so each row of the dump covers one 8-byte
            // unit of the element.
            if (i % 8 == 7) std::cout << std::endl;
        }
        std::cout << rule << std::endl;
    }
}

bool matwrite(const char* path, const MatlabFile& file) {
    Writer w(path);
    if (!w.opened()) return false;
    // The maps are written one after another, each in name order. A name present in two maps gives
    // two variables in the file.
    for (const auto& [name, m] : file.matrixD) w.add(name, m);
    for (const auto& [name, m] : file.matrixI) w.add(name, m);
    for (const auto& [name, v] : file.vectorD) w.add(name, v);
    for (const auto& [name, v] : file.vectorI) w.add(name, v);
    return w.close();
}

bool matwrite(const char* name, const VectorI& v) {
    return writeOne(name, v);
}
bool matwrite(const char* name, const Vector& v) {
    return writeOne(name, v);
}
bool matwrite(const char* name, const MatrixI& m) {
    return writeOne(name, m);
}
bool matwrite(const char* name, const Matrix& m) {
    return writeOne(name, m);
}

}  // namespace math

// Arrays are summarised by their size, the scalars by their value; an empty map still prints its
// label.
std::ostream& operator<<(std::ostream& out, const math::MatlabFile& file) {
    out << "= matrixD =" << std::endl;
    for (const auto& [name, m] : file.matrixD)
        out << name << ", size: " << m.rows() << "x" << m.cols() << std::endl;
    out << "= matrixI =" << std::endl;
    for (const auto& [name, m] : file.matrixI)
        out << name << ", size: " << m.rows() << "x" << m.cols() << std::endl;
    out << "= vectorD =" << std::endl;
    for (const auto& [name, v] : file.vectorD) out << name << ": " << v.size() << std::endl;
    out << "= vectorI =" << std::endl;
    for (const auto& [name, v] : file.vectorI) out << name << ": " << v.size() << std::endl;
    out << "= dvals =" << std::endl;
    for (const auto& [name, v] : file.dvals) out << name << ": " << v << std::endl;
    out << "= ivals =" << std::endl;
    for (const auto& [name, v] : file.ivals) out << name << ": " << v << std::endl;
    return out;
}
