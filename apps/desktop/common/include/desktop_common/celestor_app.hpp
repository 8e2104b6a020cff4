#pragma once
// The application object of a dialog program: joins the running session,
// starts the form library and runs the event loop. One per program.

class CelestorApp {
  public:
    CelestorApp() = default;
    virtual ~CelestorApp() = default;
    CelestorApp(const CelestorApp&) = delete;
    CelestorApp& operator=(const CelestorApp&) = delete;

    // True when attached; otherwise shows the error and returns false.
    bool attach();
    void init(const char* title);
    void mainLoop();
    int topDisplayedWindow();
};
