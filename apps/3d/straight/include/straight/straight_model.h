#pragma once
// Straight's object table and the points of its objects, from a model file
// or from the model the tracing program shows in the session.

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "modelstore/model_records.h"

namespace straight {

constexpr int kMaxObjectPoints = 500;
constexpr int kDefaultWidth = 13;

struct ObjectEntry {
    int number = 0;
    int chosen = 1;
    int width = kDefaultWidth;
    int slice_count = 0;
};

// The object table of a model file; false when it cannot be opened.
bool read_model_object_list(const std::string& path, float s, std::vector<ObjectEntry>& table);
// The same from model text.
void read_model_object_list(std::istream& in, float s, std::vector<ObjectEntry>& table);

// Reads the points of the table's objects forward through the model file:
// every "point" line of the object, whatever lies between them;
// equal consecutive points count once, at most 500 per object.
class ModelPointReader {
  public:
    explicit ModelPointReader(std::string path) : path_(std::move(path)) {}
    // A reader of model text held in memory.
    static ModelPointReader from_text(std::string text);
    // The points of object `number` (3 floats each); empty when the object
    // is not found before the end. `opened` is false when the file could
    // not be opened.
    std::vector<float> points(int number, bool* opened = nullptr);
    void close();

  private:
    bool next_line();
    std::string path_, text_;
    bool from_text_ = false;
    std::unique_ptr<std::istream> in_;
    std::string line_;
    bool open_ = false;
};

// The traced objects (kind below 3) of every frame of the shared model.
std::vector<ObjectEntry> shared_model_objects(const ModelFrame* head, float s);
// The main-chain points of that object, repeated points dropped, at most 500.
std::vector<float> shared_model_points(const ModelFrame* head, int number);

}  // namespace straight
