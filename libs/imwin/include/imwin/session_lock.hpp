#pragma once
// The session's lock semaphore (System V, one member),
// taken with undo and without time limit, held for the life of the object.

#include <errno.h>
#include <sys/sem.h>

#include "imwin/session.h"

namespace imwin {

class SessionLock {
  public:
    SessionLock() {
        SessionControlBlock* scb = IW_imwin_ptr;
        if (!scb || scb->lockSemId == -1) return;
        id_ = scb->lockSemId;
        struct sembuf take = {0, -1, SEM_UNDO};
        int rc;
        do rc = semop(id_, &take, 1);
        while (rc != 0 && errno == EINTR);
        held_ = rc == 0;
    }
    ~SessionLock() {
        if (!held_) return;
        struct sembuf give = {0, 1, SEM_UNDO};
        semop(id_, &give, 1);
    }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
    // False when the session has no lock semaphore or it could not be taken.
    bool held() const { return held_; }

  private:
    int id_ = -1;
    bool held_ = false;
};

}  // namespace imwin
