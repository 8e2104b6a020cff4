/*
 * Runs the model store against a session core, with its message and ask callbacks captured in
 * vectors, so that a test can check what was said and choose the reply through answer_yes.
 */
#pragma once
// A session core of its own for one test, with the model's first frame made
// and everything freed again afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "modelstore/model_store.h"

namespace modelstore_test {

class StoreTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        // The state is one shared object, so it is reset before the callbacks go in; a reset
        // afterwards would wipe them.
        modelstore::model() = modelstore::ModelState{};
        modelstore::model().callbacks.message = [this](const std::string& m) {
            messages.push_back(m);
        };
        modelstore::model().callbacks.ask = [this](const std::string& q) {
            questions.push_back(q);
            return answer_yes;
        };
        ASSERT_TRUE(modelstore::model_store_init());
    }
    void TearDown() override {
        // The store goes first, while the session core still stands; the reset then drops the
        // callbacks, which captured this fixture.
        modelstore::model_store_free();
        modelstore::model() = modelstore::ModelState{};
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    }
    ct_test::ArenaEnv env_{"ms"};
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answer_yes = true;
};

}  // namespace modelstore_test
