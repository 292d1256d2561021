#include "system/uninstall.h"

#include <exception>
#include <string>

#include "engine/settings_store.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/startup_entry.h"
#include "platform/uninstall_steps.h"

Status remove_program_traces() {
    // Another instance could write its settings again after the folder is gone.
    if (Status status = end_other_instances(); !status.ok()) return status;
    // Without a config root there is no entry to delete either; the root's error comes below.
    (void)set_startup_entry(false);
    remove_uninstall_entry();
    remove_desktop_shortcut();
    remove_worker_containers();
    remove_working_folder();

    std::string root;
    try {
        root = settings_root();
    } catch (const std::exception& error) {
        return {error.what()};
    }
    // The target always ends in the program's own folder name, so it is never a file-system
    // root; a relative root would make it depend on the working folder, so that is refused.
    if (root.empty() || !to_fs_path(root).is_absolute())
        return {"the settings folder root \"" + root +
                "\" is not an absolute path; the settings folder was not removed"};
    remove_tree_best_effort(join_path(root, SETTINGS_FOLDER_NAME));
    return {};
}
