// The desktop key binding functions in a process of their own, as the program runs them:
//   key_binding_tool has|add GNOME|Cinnamon|MATE|sway EXECUTABLE
// prints "yes"/"no" for has, "added" or the error for add. GSettings in a test process would tie
// it to the private bus through dconf's own connection, which ends the process with the bus.
#include <cstdio>
#include <string>

#include "platform/desktop_shortcut.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: key_binding_tool has|add DESKTOP EXECUTABLE\n");
        return 2;
    }
    const std::string action = argv[1], name = argv[2], executable = argv[3];
    BindingDesktop desktop = BindingDesktop::none;
    for (BindingDesktop candidate : {BindingDesktop::gnome, BindingDesktop::cinnamon,
                                     BindingDesktop::mate, BindingDesktop::sway})
        if (name == binding_desktop_name(candidate)) desktop = candidate;
    if (action == "has") {
        std::printf("%s\n", has_desktop_binding(desktop, executable) ? "yes" : "no");
        return 0;
    }
    Status added = add_desktop_binding(desktop, executable);
    std::printf("%s\n", added.ok() ? "added" : added.error.c_str());
    return added.ok() ? 0 : 1;
}
