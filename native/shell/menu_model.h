#pragma once
// The menu bar as data: submenus, items, labels, accelerators and start marks,
// and the About panel's metadata. The GTK layer builds widgets from it.
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace wm::shell {

enum class ItemKind { Plain, Check, Predefined, Separator };
enum class Predefined { None, About, Hide, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, CloseWindow };

struct MenuItemSpec {
    ItemKind kind = ItemKind::Plain;
    std::string id;
    std::string label;
    std::string accelerator;  // "CmdOrCtrl+Shift+P" notation; empty for none
    bool checked = false;
    Predefined predefined = Predefined::None;
};

struct SubmenuSpec {
    std::string title;
    std::vector<MenuItemSpec> items;
};

struct AboutMetadata {
    std::string name, version, comments;
    std::vector<std::string> authors;
    std::string rights, website, website_label, credits;
};

// The five submenus: application menu, File, Edit, View, Help.
std::vector<SubmenuSpec> menu_model(const Settings& settings);

AboutMetadata about_metadata(const Settings& settings);

// "CmdOrCtrl+Shift+P" → "<Control><Shift>p" (GTK's accelerator notation).
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace wm::shell
