#pragma once
// Helper threads kept for the life of the process that join the calling
// thread on the chunks of one job, for the work a display repeats on every
// picture (scaling, composing) without a thread made for each.

#include <functional>

namespace imwin {

// The helper threads worth having beside the calling thread.
int worker_helpers();

// Runs job(chunk, slot) for every chunk in 0 .. chunks - 1, each once, and
// returns when every chunk is done: slot 0 is the calling thread, 1 ..
// worker_helpers() the helpers (a slot is one thread's for the job). The
// calling thread starts at once and takes chunks until none is left, so a
// helper slow to wake takes fewer or none. While another thread's job runs,
// in a process forked since the helpers were made, or where none can be
// made, the calling thread does every chunk.
void run_chunks(int chunks, const std::function<void(int chunk, int slot)>& job);

}  // namespace imwin
