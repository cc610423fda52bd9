#pragma once
// The settings as one list of items: each binds a label to a field of Settings, to the call that applies a new
// value to the running system and to a change callback that saves settings.ini. The settings window and the
// controller-navigated menu both present this list.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontend/settings.hpp"

namespace frontend {

enum class ItemKind : int32_t { Action = 0, Choices = 1, Toggle = 2, Slider = 3 };

struct Choice {
    int32_t value;
    std::string label;
};

struct Item {
    std::string section;  // "SYSTEM", "MIDI" or "CONTROLLERS"
    std::string label;
    ItemKind kind;
    std::function<std::vector<Choice>()> choices;  // empty for items without a list
    std::function<int()> get;
    std::function<void(int)> set;
    int32_t min = 0;
    int32_t max = 0;
    std::string unit;
};

using Changed = std::function<void()>;

Item make_item(std::string section, std::string label, ItemKind kind, std::function<std::vector<Choice>()> choices,
               std::function<int()> get, std::function<void(int)> set);
Item action(std::string label, void (*fn)());
Item pick(std::string section, std::string label, std::vector<Choice> choices, int32_t* field, void (*apply)(int),
          Changed changed);
Item flag(std::string label, ItemKind kind, std::vector<Choice> choices, bool* field, void (*apply)(int),
          Changed changed);
// Chooses one of the sound-module host's names (-1 the empty label) and stores the name, not the index.
Item named(std::string label, std::string* name, int (*count)(), const char* (*name_at)(int), std::string empty_label,
           void (*select)(int), Changed changed);

// The 13 items over the record; every pick, flag and named item calls changed after applying.
std::vector<Item> settings_items(Settings& settings, Changed changed);
// The run's one list over app_settings, saving settings.ini on every change; built at the first call.
const std::vector<Item>& settings_menu_items();

}  // namespace frontend
