#pragma once
// The pages of the controller-navigated menu: the root page, a row per settings item with the lists behind it,
// the pad mapping pages, the ROM page, and (disk_image_pages.hpp) the disk images behind each drive row. Every
// builder reads live state; the menu's page cache decides when they run again.

#include <functional>
#include <string>
#include <vector>

#include "frontend/handheld_menu.hpp"
#include "frontend/settings_items.hpp"

namespace frontend {

std::vector<Entry> root();
Entry item_entry(const Item& item, const std::string& heading);
std::vector<Entry> choice_list(const std::vector<Choice>& choices, int32_t current, std::function<void(int32_t)> set);
std::vector<Entry> slider_page(const Item& item);
std::vector<Entry> mapping_list();
std::vector<Entry> binding_choices_page(int32_t control);
std::vector<Entry> roms_list();
void roms_list_add(std::vector<Entry>& page, Entry entry, const std::string& name, const std::string& folder);

}  // namespace frontend
