/*
 * Opens, reads, writes and closes a PSD file and hands its streams to the five section objects,
 * which do the parsing and writing. Output goes to a temporary beside the target. CloseFile
 * renames it over the target only if WriteFile succeeded, so a failed write leaves the old file in
 * place. Whenever a stream is opened or closed, the sections are given the new pointers.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "psdfile/psd_file.h"

PSDFile::~PSDFile() {
    // Must come before FreeFileName, because CloseFile needs file_name_ as the target of the
    // rename.
    CloseFile();
    FreeFileName();
}

void PSDFile::InitObject() {
    file_name_ = nullptr;
    input_ = nullptr;
    output_ = nullptr;
}

void PSDFile::SetFileName(char* name) {
    // Given its own buffer, the method would otherwise free the text before copying it.
    if (name == file_name_) return;
    FreeFileName();
    if (name) {
        size_t n = std::strlen(name);
        file_name_ = new (std::nothrow) char[n + 1];
        if (file_name_) std::memcpy(file_name_, name, n + 1);
    }
}

void PSDFile::FreeFileName() {
    delete[] file_name_;
    file_name_ = nullptr;
}

void PSDFile::SetObjectStreams() {
    header.SetStreams(input_, output_);
    colorMode.SetStreams(input_, output_);
    imageRes.SetStreams(input_, output_);
    layers.SetStreams(input_, output_);
    imageData.SetStreams(input_, output_);
}

bool PSDFile::OpenFileForWrite(char* name) {
    SetFileName(name);
    return OpenFileForWrite();
}

// The temporary gets the permissions a newly created file would get.
bool PSDFile::OpenFileForWrite() {
    CloseFile();
    if (!file_name_ || !*file_name_) return false;
    // Being in the target's directory keeps the temporary on the same file system, which rename
    // needs.
    std::string pattern = std::string(file_name_) + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back(0);
    int fd = mkstemp(path.data());
    if (fd < 0) return false;
    // The mask can only be read by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file with mode 0600; a mask of 022 turns that into 0644.
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temporary_ = path.data();
    output_ = new (std::nothrow) std::ofstream(temporary_, std::ios::binary | std::ios::trunc);
    if (!output_ || !*output_) {
        CloseFile();
        return false;
    }
    written_ = false;
    SetObjectStreams();
    return true;
}

bool PSDFile::OpenFileForRead(char* name) {
    SetFileName(name);
    return OpenFileForRead();
}

bool PSDFile::OpenFileForRead() {
    CloseFile();
    if (!file_name_) return false;
    input_ = new (std::nothrow) std::ifstream(file_name_, std::ios::binary);
    if (!input_ || !*input_) {
        CloseFile();
        return false;
    }
    char probe[4];
    input_->seekg(1, std::ios::beg);
    input_->read(probe, 4);
    // Reading starts at offset 1, so a file of fewer than two bytes is refused.
    if (input_->gcount() < 1) {
        CloseFile();
        return false;
    }
    // A short probe leaves the fail bit set, and seekg would then do nothing.
    input_->clear();
    input_->seekg(0, std::ios::beg);
    SetObjectStreams();
    return true;
}

void PSDFile::CloseFile() {
    bool closed = false;
    if (input_) {
        input_->close();
        delete input_;
        input_ = nullptr;
        closed = true;
    }
    if (output_) {
        // Closing writes out what is still buffered, so fail() is asked only afterwards.
        output_->close();
        bool complete = written_ && !output_->fail();
        delete output_;
        output_ = nullptr;
        closed = true;
        if (!temporary_.empty()) {
            if (!complete || !file_name_ || std::rename(temporary_.c_str(), file_name_) != 0)
                std::remove(temporary_.c_str());
        }
        temporary_.clear();
        written_ = false;
    }
    // The sections still hold the deleted pointers until they are given the null ones.
    if (closed) SetObjectStreams();
}

bool PSDFile::WriteFile() {
    // Cleared first, so that a failure after an earlier success is not taken for a complete file.
    written_ = false;
    if (!header.WriteSection()) return false;
    if (!colorMode.WriteSection()) return false;
    if (!imageRes.WriteSection()) return false;
    // The qualified name runs the base class version even if the class of layers overrides it.
    if (!layers.PSDBaseSection::WriteSection()) return false;
    if (!imageData.WriteSection()) return false;
    output_->flush();
    written_ = output_->good();
    return written_;
}

bool PSDFile::ReadFile() {
    if (!input_) return false;
    if (!header.ReadSection()) return false;
    colorMode.ReadSection();
    // The result of ReadSection is not used; the state of the stream after the skip decides.
    colorMode.SkipSection();
    if (!*input_) return false;
    if (!imageRes.ReadSection()) return false;
    if (!layers.ReadSection()) return false;
    return imageData.ReadSection();
}
