// A model file from outside, read into the model of a private session (a
// missing identifier answered Yes). Every point tree must be finite and stay
// inside the object's slots, and the model must write out again; the model
// is cleared after each input.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "fuzz_input_file.hpp"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "modelstore/model_file.h"

using namespace modelstore;

namespace {

struct Session {
    ct_test::ArenaEnv env{"fzmod"};
    std::string out;

    Session() {
        if (imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280,
                                       1024) != 1)
            std::abort();
        model().callbacks.ask = [](const std::string&) { return true; };
        if (!model_store_init()) std::abort();
        out = env.file("out.MOD");
    }
    ~Session() {
        model_store_free();
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    }
};

// Points reachable from the object's first point, with a bound that a cycle
// would pass.
void check_object(const ModelObject* o) {
    long visited = 0;
    std::vector<const ModelPoint*> stack;
    if (o->first_point) stack.push_back(o->first_point);
    while (!stack.empty()) {
        const ModelPoint* p = stack.back();
        stack.pop_back();
        if (++visited > o->slot_count) std::abort();
        if (p->label && std::string(p->label).size() > MODEL_LABEL_MAX) std::abort();
        if (p->next) stack.push_back(p->next);
        if (p->branch) stack.push_back(p->branch);
    }
    if (o->point_count > o->slot_count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    static ct_fuzz::InputFile input("model_file");
    if (!input.write(data, size)) return 0;
    model().model_file_name = input.path();
    model_file_read(0);
    for (const ModelFrame* f = model().model_head; f; f = f->next_frame)
        for (const ModelObject* o = f->first_object; o; o = o->next_object) check_object(o);
    if (model_file_write(session.out.c_str()) != 1) std::abort();
    reset_model(false);
    return 0;
}
