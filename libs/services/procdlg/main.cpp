// The entry of every processing-function program.

namespace procdlg {
int run_main(int argc, char** argv);
}

int main(int argc, char** argv) {
    try {
        return procdlg::run_main(argc, argv);
    } catch (...) {
        return 1;
    }
}
