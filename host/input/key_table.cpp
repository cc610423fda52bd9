/*
 * Holds the constant list of keys and answers lookups from code to name. The list's order matters
 * beyond this lookup: pad_choice_value turns a picker choice into a position in it, so moving an
 * entry changes which key a choice number means.
 */
#include "host/input/key_table.hpp"

namespace mac::input {

namespace {

// 0x6D-0x6F do not exist on the keyboard.
constexpr std::array<KeyName, kKeyCount> kKeys{{
    {0x01, "ESC"},      {0x02, "1"},          {0x03, "2"},        {0x04, "3"},      {0x05, "4"},
    {0x06, "5"},        {0x07, "6"},          {0x08, "7"},        {0x09, "8"},      {0x0A, "9"},
    {0x0B, "0"},        {0x0C, "-"},          {0x0D, "^"},        {0x0E, "¥"},      {0x0F, "BS"},
    {0x10, "TAB"},      {0x11, "Q"},          {0x12, "W"},        {0x13, "E"},      {0x14, "R"},
    {0x15, "T"},        {0x16, "Y"},          {0x17, "U"},        {0x18, "I"},      {0x19, "O"},
    {0x1A, "P"},        {0x1B, "@"},          {0x1C, "["},        {0x1D, "RETURN"}, {0x1E, "A"},
    {0x1F, "S"},        {0x20, "D"},          {0x21, "F"},        {0x22, "G"},      {0x23, "H"},
    {0x24, "J"},        {0x25, "K"},          {0x26, "L"},        {0x27, ";"},      {0x28, ":"},
    {0x29, "]"},        {0x2A, "Z"},          {0x2B, "X"},        {0x2C, "C"},      {0x2D, "V"},
    {0x2E, "B"},        {0x2F, "N"},          {0x30, "M"},        {0x31, ","},      {0x32, "."},
    {0x33, "/"},        {0x34, "_"},          {0x35, "SPACE"},    {0x36, "HOME"},   {0x37, "DEL"},
    {0x38, "ROLL UP"},  {0x39, "ROLL DOWN"},  {0x3A, "UNDO"},     {0x3B, "←"},      {0x3C, "↑"},
    {0x3D, "→"},        {0x3E, "↓"},          {0x3F, "CLR"},      {0x40, "KP /"},   {0x41, "KP *"},
    {0x42, "KP -"},     {0x43, "KP 7"},       {0x44, "KP 8"},     {0x45, "KP 9"},   {0x46, "KP +"},
    {0x47, "KP 4"},     {0x48, "KP 5"},       {0x49, "KP 6"},     {0x4A, "KP ="},   {0x4B, "KP 1"},
    {0x4C, "KP 2"},     {0x4D, "KP 3"},       {0x4E, "KP ENTER"}, {0x4F, "KP 0"},   {0x50, "KP ,"},
    {0x51, "KP ."},     {0x52, "記号入力"},   {0x53, "登録"},     {0x54, "HELP"},   {0x55, "XF1"},
    {0x56, "XF2"},      {0x57, "XF3"},        {0x58, "XF4"},      {0x59, "XF5"},    {0x5A, "かな"},
    {0x5B, "ローマ字"}, {0x5C, "コード入力"}, {0x5D, "CAPS"},     {0x5E, "INS"},    {0x5F, "ひらがな"},
    {0x60, "全角"},     {0x61, "BREAK"},      {0x62, "COPY"},     {0x63, "F1"},     {0x64, "F2"},
    {0x65, "F3"},       {0x66, "F4"},         {0x67, "F5"},       {0x68, "F6"},     {0x69, "F7"},
    {0x6A, "F8"},       {0x6B, "F9"},         {0x6C, "F10"},      {0x70, "SHIFT"},  {0x71, "CTRL"},
    {0x72, "OPT.1"},    {0x73, "OPT.2"},
}};

}  // namespace

// The reference stays valid for the whole run because the table has static storage. It has 108
// entries for 0x01 to 0x6C and four for 0x70 to 0x73, which makes kKeyCount 112. With a larger
// kKeyCount the spare entries would have code 0 and a null name.
const std::array<KeyName, kKeyCount>& key_table() {
    return kKeys;
}

const char* key_name(uint8_t code) {
    // Searches by code because position and code part ways at the gap: 0x6C sits at index 107, but
    // 0x70 at 108. Code 0 and codes such as 0x6D match nothing and give null.
    for (const KeyName& key : kKeys) {
        if (key.code == code) return key.name;
    }
    return nullptr;
}

}  // namespace mac::input
