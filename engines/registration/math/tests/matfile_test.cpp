// MAT-files: the writers against scipy and the stored layout, scipy's files
// read back, damaged and foreign files, the dump and the summary.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "math/matfile.hpp"
#include "reference.hpp"

using math::Matrix;
using math::MatrixI;
using math::Vector;
using math::VectorI;

namespace {

using Bytes = std::string;

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string.
Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before the caller reads it. Existing contents are replaced.
void spit(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The offset need not be aligned, hence memcpy instead of a cast. The bytes are taken in the
// machine's own order, and the caller has to keep at + 4 within the buffer.
uint32_t word(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

Bytes u32(uint32_t v) {
    return Bytes(reinterpret_cast<const char*>(&v), 4);
}

// Fills with zeros up to the next multiple of 8: 12 bytes become 16, while 0 and 8 bytes stay as
// they are.
Bytes padded(Bytes b) {
    b.resize((b.size() + 7) / 8 * 8, '\0');
    return b;
}

// A full-form subelement.
Bytes sub(uint32_t type, const Bytes& data) {
    // The length field counts the data without its padding. Twelve data bytes store the length 12
    // but take up 8 + 16 = 24 bytes.
    return u32(type) + u32(uint32_t(data.size())) + padded(data);
}

// A small-form subelement (at most 4 data bytes).
Bytes small(uint16_t type, const Bytes& data) {
    // Type and length share the first four bytes and the data takes the other four, so the whole
    // is 8 bytes long. More than four data bytes would make the unsigned subtraction below wrap
    // around.
    uint16_t head[2] = {type, uint16_t(data.size())};
    Bytes b(reinterpret_cast<const char*>(head), 4);
    return b + data + Bytes(4 - data.size(), '\0');
}

// T fixes the width of each stored value, so callers name it explicitly and match it to the type
// code they put in front.
template <typename T>
Bytes values(std::initializer_list<T> v) {
    Bytes b;
    for (T x : v) b += Bytes(reinterpret_cast<const char*>(&x), sizeof x);
    return b;
}

// A miMATRIX element: flags, dimensions, name and the given rest.
Bytes element(uint8_t arrayClass, int32_t rows, int32_t cols, const Bytes& name,
              const Bytes& rest) {
    Bytes flags(8, '\0');
    flags[0] = char(arrayClass);
    // With a one-letter name the parts take 8 bytes of tag, then 16 each for flags, dimensions and
    // name. The tag of the values thus sits at offset 56 and their data at 64, the offsets used in
    // the tests below.
    const Bytes body = sub(6, flags) + sub(5, values<int32_t>({rows, cols})) + sub(1, name) + rest;
    // The length leaves out the element's own 8-byte tag.
    return u32(14) + u32(uint32_t(body.size())) + body;
}

Bytes compressed(const Bytes& e) {
    // compressBound gives the worst case for the buffer; compress then stores the real length in
    // the same variable, and the buffer is cut to it.
    uLongf length = compressBound(uLong(e.size()));
    Bytes out(length, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &length,
             reinterpret_cast<const Bytef*>(e.data()), uLong(e.size()));
    out.resize(length);
    // No padding follows the compressed data, so the next variable starts at the very next byte.
    return u32(15) + u32(uint32_t(out.size())) + out;
}

Bytes header(const std::string& text = "MATLAB 5.0 MAT-file, test", const char* endian = "IM") {
    // The header is always 128 bytes: up to 116 of text, the rest of the text zero, two version
    // bytes at 124 and the byte-order mark at 126. Longer text is cut off so that it cannot run
    // into those fields.
    Bytes h(128, '\0');
    std::memcpy(h.data(), text.data(), std::min<size_t>(text.size(), 116));
    h[124] = 0;
    h[125] = 1;
    h[126] = endian[0];
    h[127] = endian[1];
    return h;
}

// The inflated element of the variable at `at`; `at` moves past it.
Bytes inflated(const Bytes& file, size_t& at) {
    EXPECT_EQ(word(file, at), 15u);
    const uint32_t length = word(file, at + 4);
    // A fixed buffer of 1 MiB is ample for these small variables. A larger element would fail the
    // Z_OK check instead of being cut silently.
    uLongf size = 1 << 20;
    Bytes out(size, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(file.data() + at + 8), length),
              Z_OK);
    out.resize(size);
    // Moves over the 8-byte tag and the stored length, with no rounding up to 8.
    at += 8 + length;
    return out;
}

struct Captured {
    std::string out, err;
    bool result;
};

template <typename F>
Captured capture(F f) {
    // Both streams are held during the one call. GoogleTest allows a single capture per stream at
    // a time, so f must not start its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool r = f();
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    c.result = r;
    return c;
}

math::MatlabFile sample() {
    math::MatlabFile f;
    // The matrix is not square and its six values differ, so a transposed or row-major write would
    // show.
    f.matrixD["A"] = (Matrix(3, 2) << 1, 2, 3, 4, 5, 6).finished();
    f.matrixI["B"] = (MatrixI(2, 2) << -1, 2, 30, 40).finished();
    f.vectorD["c"] = (Vector(4) << 0.5, -1.25, 3, 1e300).finished();
    f.vectorI["d"] = (VectorI(3) << 7, 8, 9).finished();
    // The two scalars are there for the summary; matwrite stores neither, as the layout test
    // confirms.
    f.dvals["x"] = 1.5;
    f.ivals["y"] = 3;
    return f;
}

// Runs the scipy script; its output.
std::string scipy(const ct_test::WorkDir& dir, const std::string& what, const std::string& path) {
    std::string out;
    EXPECT_EQ(regtest::runReference("matfile_check.py", {what, path}, dir, out), 0) << out;
    return out;
}

}  // namespace

TEST(MatFile, WrittenFilesLoadInScipy) {
    if (!regtest::haveScipy()) GTEST_SKIP() << "no scipy";
    ct_test::WorkDir dir("matw");
    const std::string path = dir.file("many.mat");
    // Listed by scipy, both vectors appear as rows (1x4 and 1x3), and the integer variables keep
    // an integer type. The scalars x and y are absent.
    ASSERT_TRUE(math::matwrite(path.c_str(), sample()));
    EXPECT_EQ(scipy(dir, "load", path),
              "A f 3x2 1.0 2.0 3.0 4.0 5.0 6.0\n"
              "B i 2x2 -1.0 2.0 30.0 40.0\n"
              "c f 1x4 0.5 -1.25 3.0 1e+300\n"
              "d i 1x3 7.0 8.0 9.0\n");
    const std::string head = scipy(dir, "header", path);
    // rfind with position 0 is a test for the prefix. The creation time that follows changes with
    // each run, so just the text before it and the bytes after it are compared.
    EXPECT_EQ(head.rfind("'MATLAB 5.0 MAT-file, Platform: GLNXA64, Created on: ", 0), 0u) << head;
    EXPECT_NE(head.find("\\n'\n00 00 00 00 00 00 00 00 00 01 49 4d\n256 IM\n"), std::string::npos)
        << head;
    const Bytes bytes = slurp(path);
    // The text is 77 bytes long including its newline, and zeros follow. The dump test cuts the
    // description at the same length.
    EXPECT_EQ(bytes[76], '\n');
    EXPECT_EQ(bytes[77], '\0');

    // The single-variable writers name the file after the variable.
    char cwd[4096];
    // These writers create their file in the working directory, so the test moves into its own
    // folder for the four calls.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const bool written = math::matwrite("m", (Matrix(2, 3) << 1, 2, 3, 4, 5, 6).finished()) &&
                         math::matwrite("mi", (MatrixI(2, 2) << 1, 2, 3, 4).finished()) &&
                         math::matwrite("v", (Vector(2) << 0.25, 0.5).finished()) &&
                         math::matwrite("vi", (VectorI(3) << -3, 0, 3).finished());
    // The directory is restored before the result is asserted; otherwise a failed write would end
    // the test with the whole process still in the test's folder.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(written);
    for (auto [name, line] : std::vector<std::pair<std::string, std::string>>{
             {"m", "m f 2x3 1.0 2.0 3.0 4.0 5.0 6.0\n"},
             {"mi", "mi i 2x2 1.0 2.0 3.0 4.0\n"},
             {"v", "v f 1x2 0.25 0.5\n"},
             {"vi", "vi i 1x3 -3.0 0.0 3.0\n"}})
        EXPECT_EQ(scipy(dir, "load", dir.file(name + ".mat")), line);
}

TEST(MatFile, WriterReplacesARegularFileWholeAndRefusesALink) {
    ct_test::WorkDir dir("mats");
    const std::string target = dir.file("target.mat"), link = dir.file("link.mat");
    { std::ofstream(target) << "keep"; }
    // The link points to an existing regular file, so a writer that followed it would overwrite
    // the word in the target. The test wants a refusal and an untouched target.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const Captured refused = capture([&] { return math::matwrite(link.c_str(), sample()); });
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.err, "Could not open " + link + " for writing\n");
    EXPECT_EQ(slurp(target), Bytes("keep"));

    // An existing regular file is replaced by the complete new one, and
    // nothing else is left in the folder.
    const Captured written = capture([&] { return math::matwrite(target.c_str(), sample()); });
    EXPECT_TRUE(written.result) << written.err;
    math::MatlabFile back;
    ASSERT_TRUE(math::matread(target.c_str(), back));
    EXPECT_EQ(back.matrixD.at("A"), sample().matrixD.at("A"));
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The two entries are the target and the link; a temporary file left by the writer would make
    // it three.
    EXPECT_EQ(entries, 2u);
}

TEST(MatFile, StoredLayout) {
    ct_test::WorkDir dir("matl");
    const std::string path = dir.file("many.mat"), empty = dir.file("empty.mat");
    // With no variables the file is just the header.
    ASSERT_TRUE(math::matwrite(empty.c_str(), math::MatlabFile{}));
    EXPECT_EQ(slurp(empty).size(), 128u);

    ASSERT_TRUE(math::matwrite(path.c_str(), sample()));
    const Bytes file = slurp(path);
    // Variables start right after the header. Each call of inflated moves this offset on to the
    // next one.
    size_t at = 128;
    // A: class 6, dimensions 3, 2, values column-major.
    const Bytes a = inflated(file, at);
    EXPECT_EQ(word(a, 0), 14u);
    EXPECT_EQ(word(a, 4) % 8, 0u);
    // Byte 16 is the array class: 8 bytes of element tag and 8 of flags tag come before it. The
    // dimensions follow at 16 + 16 = 32 in the same way, after the flags data and their own tag.
    EXPECT_EQ(a[16], 6);
    EXPECT_EQ(word(a, 32), 3u);
    EXPECT_EQ(word(a, 36), 2u);
    EXPECT_EQ(word(a, 56), 9u);
    // Six doubles of 8 bytes each.
    EXPECT_EQ(word(a, 60), 48u);
    double v[6];
    std::memcpy(v, a.data() + 64, sizeof v);
    // Column by column: 1, 3, 5 from the first column of the 3 x 2 matrix, then 2, 4, 6 from the
    // second.
    EXPECT_EQ(std::vector<double>(v, v + 6), (std::vector<double>{1, 3, 5, 2, 4, 6}));
    // Called for the move of the offset; the contents are not compared here, though a broken type
    // or stream would still be reported.
    inflated(file, at);  // B
    inflated(file, at);  // c
    // d: an int vector of 3 stored 1 x 3, miINT32, 12 bytes and 4 zero bytes.
    const Bytes d = inflated(file, at);
    // The class is the same as for the double matrix. What marks the values as integers is the
    // data type 5 further on, and it sends them back to the integer map on reading.
    EXPECT_EQ(d[16], 6);
    EXPECT_EQ(word(d, 32), 1u);
    EXPECT_EQ(word(d, 36), 3u);
    EXPECT_EQ(word(d, 56), 5u);
    EXPECT_EQ(word(d, 60), 12u);
    EXPECT_EQ(d.substr(64), values<int32_t>({7, 8, 9, 0}));
    EXPECT_EQ(word(d, 4), d.size() - 8);
    EXPECT_EQ(word(d, 4) % 8, 0u);
    // The fourth variable ends exactly at the end of the file, so nothing was stored for the two
    // scalars.
    EXPECT_EQ(at, file.size());

    // Back through the reader: matrices stay, vectors stay, nothing else.
    math::MatlabFile back;
    ASSERT_TRUE(math::matread(path.c_str(), back));
    EXPECT_EQ(back.matrixD.at("A"), sample().matrixD.at("A"));
    EXPECT_EQ(back.matrixI.at("B"), sample().matrixI.at("B"));
    EXPECT_EQ(back.vectorD.at("c"), sample().vectorD.at("c"));
    EXPECT_EQ(back.vectorI.at("d"), sample().vectorI.at("d"));
    EXPECT_TRUE(back.dvals.empty());
    EXPECT_TRUE(back.ivals.empty());

    // One row or one column comes back as a vector, 1 x 1 as a scalar.
    math::MatlabFile shapes;
    shapes.matrixD["row"] = (Matrix(1, 3) << 1, 2, 3).finished();
    shapes.matrixI["col"] = (MatrixI(2, 1) << 4, 5).finished();
    shapes.matrixI["one"] = (MatrixI(1, 1) << 6).finished();
    ASSERT_TRUE(math::matwrite(path.c_str(), shapes));
    math::MatlabFile got;
    ASSERT_TRUE(math::matread(path.c_str(), got));
    EXPECT_EQ(got.vectorD.at("row"), (Vector(3) << 1, 2, 3).finished());
    EXPECT_EQ(got.vectorI.at("col"), (VectorI(2) << 4, 5).finished());
    // The integer 1 x 1 comes back in dvals, as 6.0, and not in ivals.
    EXPECT_EQ(got.dvals.at("one"), 6.0);
    EXPECT_TRUE(got.matrixD.empty() && got.matrixI.empty());

    // An unwritable path.
    const Captured c =
        capture([&] { return math::matwrite(dir.file("none/x.mat").c_str(), sample()); });
    EXPECT_FALSE(c.result);
    EXPECT_EQ(c.err, "Could not open " + dir.file("none/x.mat") + " for writing\n");
}

TEST(MatFile, ScipyFilesReadBack) {
    if (!regtest::haveScipy()) GTEST_SKIP() << "no scipy";
    ct_test::WorkDir dir("matr");
    const std::string path = dir.file("scipy.mat");
    scipy(dir, "save", path);
    math::MatlabFile f;
    // Set before the read to show that matread adds to the maps without clearing them. It is the
    // third vector in the size check below, next to r and cv.
    f.vectorD["kept"] = Vector::Ones(2);
    ASSERT_TRUE(math::matread(path.c_str(), f));
    EXPECT_EQ(f.dvals, (std::map<std::string, double>{{"a", 2.5}}));
    EXPECT_EQ(f.vectorD.at("r"), (Vector(4) << 1.5, 2.5, 3.5, 4.5).finished());
    EXPECT_EQ(f.vectorD.at("cv"), (Vector(3) << 1, 2, 3).finished());
    EXPECT_EQ(f.vectorD.at("kept"), Vector::Ones(2));
    EXPECT_EQ(f.vectorD.size(), 3u);
    EXPECT_EQ(f.matrixD.at("M"), (Matrix(3, 2) << 1, 2, 3, 4, 5, 6).finished());
    EXPECT_EQ(f.matrixD.size(), 1u);
    EXPECT_TRUE(f.matrixI.empty() && f.vectorI.empty());
}

TEST(MatFile, DamagedAndForeignFiles) {
    ct_test::WorkDir dir("matd");
    const std::string path = dir.file("case.mat");
    const Bytes name_s = "s";
    // A valid variable that several cases put after a damaged part: finding g afterwards proves
    // that the reader went on at the right offset.
    const Bytes good = compressed(element(6, 1, 2, "g", sub(9, values<double>({1, 2}))));
    // Foreign header text and reads past the end of the file give false; damage confined to one
    // variable still gives true. Offsets in the messages count from the element's tag: the
    // overlong real part starts at 56, and 56 + 8 of tag + 8 of data make the 72 bytes reported. A
    // null check means there is no result to inspect.
    struct Case {
        const char* what;
        Bytes file;
        bool result;
        std::string out, err;
        std::function<void(const math::MatlabFile&)> check;
    } cases[] = {
        {"small-form scalar", header() + compressed(element(6, 1, 1, "s", small(5, values<int32_t>({42})))),
         true, "", "",
         [](const math::MatlabFile& f) {
             // The value preset by the loop is -1, so 42 shows that a variable in the file
             // replaces an entry of the same name, while the unrelated vector stays.
             EXPECT_EQ(f.dvals.at("s"), 42.0);
             EXPECT_EQ(f.vectorD.count("kept"), 1u);
         }},
        {"uncompressed element", header() + element(6, 1, 2, "u", sub(9, values<double>({1, 2}))) + good,
         true, "Invalid type: 14\n", "",
         [](const math::MatlabFile& f) {
             // An element of type 14 that is not wrapped in a compressed one is skipped by its
             // length, and the variable after it is still read.
             EXPECT_EQ(f.vectorD.count("u"), 0u);
             EXPECT_EQ(f.vectorD.at("g").size(), 2);
         }},
        {"lower-case header", header("matlab 5.0 mat-file") + good, true, "", "",
         [](const math::MatlabFile& f) { EXPECT_EQ(f.vectorD.count("g"), 1u); }},
        {"other format", header("MATLAB 7.3 MAT-file") + good, false, "",
         "Invalid header MATLAB 7.3 MAT-file only matlab 5.0 format supported\n", nullptr},
        {"other name", header("HDF5 file") + good, false, "",
         "Invalid header HDF5 file only matlab 5.0 format supported\n", nullptr},
        {"other byte order", header("MATLAB 5.0 x", "MI") + good, true, "",
         "Invalid header MATLAB 5.0 x only support native format.\n",
         [](const math::MatlabFile& f) { EXPECT_EQ(f.vectorD.count("g"), 1u); }},
        {"short header", header().substr(0, 60), false, "", "Could not read PATH read error\n",
         nullptr},
        {"cut inside a variable", header() + good.substr(0, good.size() - 5), false, "",
         "Could not read PATH read error\n", nullptr},
        {"compressed length past the end", header() + u32(15) + u32(0xFFFFFFF0) + "abcd", false,
         "", "Could not read PATH read error\n", nullptr},
        {"skip past the end", header() + u32(3) + u32(1000) + "abcd", false, "Invalid type: 3\n",
         "Could not read PATH read error\n", nullptr},
        {"real part longer than the element",
         header() + compressed(element(6, 1, 2, "l", u32(9) + u32(800) + values<double>({1}))),
         true, "", "Invalid length 800 of the subelement at offset 56 of a 72-byte element\n",
         [](const math::MatlabFile& f) { EXPECT_EQ(f.vectorD.count("l"), 0u); }},
        {"name longer than the element",
         header() + compressed(u32(14) + u32(40) + sub(6, Bytes(8, '\6')) +
                               sub(5, values<int32_t>({1, 2})) + u32(1) + u32(99)),
         true, "", "Invalid length 99 of the subelement at offset 40 of a 48-byte element\n",
         [](const math::MatlabFile& f) { EXPECT_TRUE(f.vectorD.size() == 1); }},
        {"three dimensions",
         header() + compressed(u32(14) + u32(48) + sub(6, Bytes(8, '\6')) +
                               sub(5, values<int32_t>({1, 2, 3})) + sub(1, "t")),
         true, "", "Error parsing Matrix dimensions, size: 12\n", nullptr},
        {"fewer values and more values",
         header() + compressed(element(6, 3, 2, "f", sub(9, values<double>({1, 2, 3, 4})))) +
             compressed(element(6, 2, 2, "m", sub(4, values<uint16_t>({1, 2, 3, 4, 5})))),
         true, "", "",
         [](const math::MatlabFile& f) {
             // Values fill the matrix column by column, and places without a value become 0: 1, 2,
             // 3 go into the first column and 4 to the top of the second.
             EXPECT_EQ(f.matrixD.at("f"), (Matrix(3, 2) << 1, 4, 2, 0, 3, 0).finished());
             // The fifth value has no place in a 2 x 2 matrix and is dropped. Unsigned 16-bit data
             // lands in the integer map.
             EXPECT_EQ(f.matrixI.at("m"), (MatrixI(2, 2) << 1, 3, 2, 4).finished());
         }},
        {"unknown data types",
         header() + compressed(element(6, 1, 3, "uv", sub(10, values<int32_t>({1, 2, 3})))) +
             compressed(element(6, 1, 1, "us", sub(11, values<double>({2})))),
         true, "", "Unknown type 10 for variable\nUnknown type 11 for variable\n",
         [](const math::MatlabFile& f) {
             // An unknown data type does not drop the variable: the vector keeps its length of 3
             // with zeros, and the scalar becomes NaN.
             EXPECT_EQ(f.vectorI.at("uv"), VectorI::Zero(3));
             EXPECT_TRUE(std::isnan(f.dvals.at("us")));
         }},
        {"bytes into the int map, other classes skipped",
         header() + compressed(element(6, 2, 2, "b", sub(2, values<uint8_t>({200, 1, 2, 3})))) +
             compressed(element(12, 2, 2, "i", sub(5, values<int32_t>({1, 2, 3, 4})))) +
             compressed(element(17, 1, 1, "o", sub(1, "abc") + sub(1, "de"))),
         true, "", "",
         [](const math::MatlabFile& f) {
             // 200 stays positive, so the bytes are read as unsigned before they are widened to
             // int.
             EXPECT_EQ(f.matrixI.at("b"), (MatrixI(2, 2) << 200, 2, 1, 3).finished());
             EXPECT_EQ(f.matrixI.size(), 1u);
             // The single scalar is the preset s; the variables of the other two classes left no
             // entry.
             EXPECT_EQ(f.dvals.size(), 1u);
         }},
        {"empty shapes",
         header() + compressed(element(6, 1, 0, "e", sub(9, ""))) +
             compressed(element(6, 0, 3, "z", sub(9, ""))) +
             compressed(element(6, 1, 1, "n", "")),
         true, "", "",
         [](const math::MatlabFile& f) {
             // A 1 x 0 variable is kept as an empty vector, whereas 0 x 3 and a 1 x 1 without data
             // leave no entry at all.
             EXPECT_EQ(f.vectorD.at("e").size(), 0);
             EXPECT_EQ(f.matrixD.count("z"), 0u);
             EXPECT_EQ(f.dvals.count("n"), 0u);
         }},
        {"inflated element of another type",
         header() + compressed(u32(3) + u32(8) + Bytes(8, '\0')), true, "Invalid type: 3\n", "",
         nullptr},
        {"corrupt compressed data", header() + u32(15) + u32(6) + "xxxxxx" + good, true, "", "",
         [](const math::MatlabFile& f) { EXPECT_EQ(f.vectorD.count("g"), 1u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(path, c.file);
        math::MatlabFile f;
        // These two entries exist before each read, so the checks can see what was kept, replaced
        // or added. They also count in the size checks of the cases.
        f.vectorD["kept"] = Vector::Ones(1);
        f.dvals["s"] = -1;
        const Captured r = capture([&] { return math::matread(path.c_str(), f); });
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.out, c.out);
        std::string err = c.err;
        // The table is built with a placeholder for the file name, which is known just at run
        // time. Only the first occurrence is replaced.
        if (auto p = err.find("PATH"); p != std::string::npos) err.replace(p, 4, path);
        EXPECT_EQ(r.err, err);
        // An empty std::function tests false, so cases without a check are passed over.
        if (c.check) c.check(f);
    }
    math::MatlabFile none;
    const Captured missing =
        capture([&] { return math::matread(dir.file("none.mat").c_str(), none); });
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.err, "Could not open " + dir.file("none.mat") + " for reading\n");
}

TEST(MatFile, DumpAndSummary) {
    ct_test::WorkDir dir("matp");
    const std::string path = dir.file("d.mat");
    math::MatlabFile f;
    f.vectorI["k"] = (VectorI(1) << 258).finished();
    ASSERT_TRUE(math::matwrite(path.c_str(), f));
    const Bytes file = slurp(path);
    size_t at = 128;
    const Bytes e = inflated(file, at);
    const uint32_t length = word(e, 4);
    // The stored length counts what follows the 8-byte tag, here 72 - 8 = 64.
    ASSERT_EQ(length, e.size() - 8);
    std::ostringstream expected;
    expected << "Desc: " << file.substr(0, 77) << "\nEndian: IM\n"
             << "vhead.type: 15\nvhead.length: " << word(file, 132) << "\n"
             << "Uncompressed size: " << e.size() << "\nhead.type: 14\nhead.length: " << length
             << "\n"
             << std::string(27, '=') << "\n";
    // Counted from the element's tag.
    for (size_t i = 0; i < length; ++i) {
        char n[16];
        // Six digits with leading zeros after one space. Going through unsigned char keeps bytes
        // above 127 from printing as negative numbers.
        std::snprintf(n, sizeof n, " %6.6d", int((unsigned char)e[i]));
        // Eight bytes to a row; the length is a multiple of 8, so the last row ends with its
        // newline too.
        expected << n << (i % 8 == 7 ? "\n" : "");
    }
    expected << std::string(27, '=') << "\n";
    const Captured d = capture([&] { return math::matdump(path.c_str()); });
    EXPECT_TRUE(d.result);
    EXPECT_EQ(d.out, expected.str());
    // The first row written out by hand pins the format independently of the loop above: type 14
    // and length 64, each with its low byte first.
    EXPECT_NE(d.out.find(std::string(27, '=') +
                         "\n 000014 000000 000000 000000 000064 000000 000000 000000\n"),
              std::string::npos);
    // A file of the header alone is enough, because the dump refuses it on the text.
    spit(path, header("v4 file"));
    const Captured bad = capture([&] { return math::matdump(path.c_str()); });
    EXPECT_FALSE(bad.result);
    EXPECT_EQ(bad.err, "Invalid header v4 file only matlab 5.0 format supported\n");

    std::ostringstream summary;
    summary << sample();
    // Matrices are listed with their size, vectors with their length and scalars with their value.
    // Unlike the written file, the summary includes x and y.
    EXPECT_EQ(summary.str(),
              "= matrixD =\nA, size: 3x2\n= matrixI =\nB, size: 2x2\n= vectorD =\nc: 4\n"
              "= vectorI =\nd: 3\n= dvals =\nx: 1.5\n= ivals =\ny: 3\n");
}
