// Stand-ins for the window layer and the database client until those are
// built: no window exists and no database image opens. The window layer and
// the data-management client replace these definitions with their own.
#include "hooks.hpp"

extern "C" {

// Window layer: there is no session window yet.
int IWIsWinExist(int) {
    return 0;
}
void* isimopen_(int*, const char*) {
    return nullptr;
}
int iscrial_(int*) {
    return -1;
}
int isalsiz_(int*, int*) {
    return -1;
}
int isirdpas_(int*, void*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*) {
    return -1;
}
int isiwrpas_(int*, const void*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*,
              int*) {
    return -1;
}

// Data-management client: no server is reachable.
int IWVAULTEXOpenImage(const char*, int) { return -1; }
int IWVAULTEXGetHeader(void*) { return -1; }
int IWVAULTEXGetExtHeader(void*, int) { return -1; }
int IWVAULTEXSetPosnZWT(int, int, int) { return 0; }
}
