/*
 * Gives the ROM offsets from which effect constants, default parameters and shared lookup tables
 * are read. A lookup picks one of the four directories, takes the row for the effect kind, reads
 * the record number for the type, and scales it by the record size to reach the constants. All
 * offsets are plain byte positions in one ROM layout, so they hold only for an image laid out that
 * way.
 */
#pragma once

#include <array>
#include <cstdint>

// Where the program ROM keeps its effect type constants and the tables the converters share.
namespace smu2000::native_fx {

// Example for variation kind 2, type 3: the byte at 1596996 + 3 is the record number. If it is 1,
// the constants start at 1595968 + 268 = 1596236. Several types may name the same record.
struct type_directory_row {
    uint32_t types;     // one byte per type index: the record number
    uint32_t records;   // the first record
    uint32_t defaults;  // the first 32-byte default-parameter record
};

inline constexpr int32_t effect_kind_count = 32;
inline constexpr int32_t system_kind_count = 4;

// Kinds 8 and 12 have no row.
inline constexpr std::array<type_directory_row, effect_kind_count> variation_type_offsets = {{
    {1591216, 1587952, 1477872},
    {1593404, 1591252, 1592860},
    {1596996, 1595968, 1596772},
    {1587340, 1586280, 1587084},
    {1603264, 1601980, 1602784},
    {1584464, 1582472, 1584080},
    {1599036, 1597004, 1598076},
    {1595956, 1594028, 1595636},
    {0, 0, 0},
    {1599968, 1599068, 1599872},
    {1601372, 1600772, 1601308},
    {1587948, 1587348, 1587884},
    {0, 0, 0},
    {1604040, 1603280, 1603816},
    {1582456, 1581236, 1582040},
    {1585236, 1584476, 1585012},
    {1600764, 1599972, 1600508},
    {1586272, 1585244, 1480112},
    {1594024, 1593424, 1593960},
    {1604648, 1604048, 1604584},
    {1605252, 1604652, 1605188},
    {1605856, 1605256, 1605792},
    {1606460, 1605860, 1606396},
    {1607064, 1606464, 1607000},
    {1607668, 1607068, 1607604},
    {1608272, 1607672, 1608208},
    {1608876, 1608276, 1608812},
    {1609512, 1608880, 1609416},
    {1610116, 1609516, 1610052},
    {1610720, 1610120, 1610656},
    {1611324, 1610724, 1611260},
    {1611928, 1611328, 1611864},
}};

// Indexed by the same kinds as the variation rows but with its own offsets. Rows 8 and 12 are zero
// here too; since 0 is also a valid ROM position, those kinds must be ruled out before a row is
// used.
inline constexpr std::array<type_directory_row, effect_kind_count> insertion_type_offsets = {{
    {1556968, 1553704, 1478992},
    {1559156, 1557004, 1558612},
    {1563348, 1562320, 1563124},
    {1553088, 1551728, 1552800},
    {1569616, 1568332, 1569136},
    {1549912, 1547920, 1549528},
    {1565388, 1563356, 1564428},
    {1562308, 1559780, 1561924},
    {0, 0, 0},
    {1566320, 1565420, 1566224},
    {1567724, 1567124, 1567660},
    {1553700, 1553100, 1553636},
    {0, 0, 0},
    {1570392, 1569632, 1570168},
    {1547904, 1546684, 1547488},
    {1550684, 1549924, 1550460},
    {1567116, 1566324, 1566860},
    {1551720, 1550692, 1480336},
    {1559776, 1559176, 1559712},
    {1571000, 1570400, 1570936},
    {1571604, 1571004, 1571540},
    {1572208, 1571608, 1572144},
    {1572812, 1572212, 1572748},
    {1573416, 1572816, 1573352},
    {1574020, 1573420, 1573956},
    {1574624, 1574024, 1574560},
    {1575228, 1574628, 1575164},
    {1576132, 1575232, 1576036},
    {1576736, 1576136, 1576672},
    {1577340, 1576740, 1577276},
    {1577944, 1577344, 1577880},
    {1578548, 1577948, 1578484},
}};

// Rows follow the same kind order, again with zeros at 8 and 12.
inline constexpr std::array<type_directory_row, effect_kind_count> extended_type_offsets = {{
    {1785976, 1782712, 1480560},
    {1788164, 1786012, 1787620},
    {1792356, 1791328, 1792132},
    {1782100, 1781040, 1781844},
    {1798624, 1797340, 1798144},
    {1777884, 1775892, 1777500},
    {1794396, 1792364, 1793436},
    {1791316, 1788788, 1790932},
    {0, 0, 0},
    {1795328, 1794428, 1795232},
    {1796732, 1796132, 1796668},
    {1782708, 1782108, 1782644},
    {0, 0, 0},
    {1799400, 1798640, 1799176},
    {1775876, 1774656, 1775460},
    {1779996, 1777896, 1779772},
    {1796124, 1795332, 1795868},
    {1781032, 1780004, 1482448},
    {1788784, 1788184, 1788720},
    {1800008, 1799408, 1799944},
    {1800612, 1800012, 1800548},
    {1801216, 1800616, 1801152},
    {1801820, 1801220, 1801756},
    {1802424, 1801824, 1802360},
    {1803028, 1802428, 1802964},
    {1803632, 1803032, 1803568},
    {1804236, 1803636, 1804172},
    {1804872, 1804240, 1804776},
    {1805476, 1804876, 1805412},
    {1806080, 1805480, 1806016},
    {1806684, 1806084, 1806620},
    {1807288, 1806688, 1807224},
}};

// These rows go with the 112-byte record size, not 268. In row 1 the defaults start 224 bytes
// after the records, room for two of them.
inline constexpr std::array<type_directory_row, system_kind_count> system_type_offsets = {{
    {1545780, 1544420, 1544980},
    {1546680, 1546392, 1546616},
    {1546388, 1546100, 1546324},
    {1546096, 1545808, 1546032},
}};

// The step from one record to the next. Variation kind 1 shows it: 1592860 - 1591252 = 1608, which
// is six records.
inline constexpr uint32_t effect_type_record_size = 268;
inline constexpr uint32_t system_type_record_size = 112;
// Room for sixteen 16-bit parameters.
inline constexpr uint32_t default_record_size = 32;

// Tables the converters share.
inline constexpr uint32_t lfo_rate_table = 1611932;
inline constexpr uint32_t lfo_phase_table = 1612060;
inline constexpr uint32_t delay_time_table = 1617822;
// The next table starts 258 bytes later, which fits 129 two-byte entries, so an index of 128 is
// still inside.
inline constexpr uint32_t mix_curve_table = 1617176;
inline constexpr uint32_t alt_mix_curve_table = 1617434;
// The insertion table follows 1120 bytes later, exactly 32 kinds x 35 types at one byte each.
inline constexpr uint32_t variation_level_table = 1618720;
inline constexpr uint32_t insertion_level_table = 1619840;
inline constexpr uint32_t system_level_table = 1618620;
inline constexpr uint32_t eq_frequency_table = 1615336;
inline constexpr uint32_t eq_gain_table = 1615580;
inline constexpr uint32_t eq_stage_gain_table = 1615680;
// Table b lies 256 bytes before table a, so the letters do not follow the address order.
inline constexpr uint32_t chorus_depth_table_a = 1613568;
inline constexpr uint32_t chorus_depth_table_b = 1613312;
inline constexpr uint32_t detune_ratio_table = 1612824;

// Rows are packed by this stride, so a type of 35 or more would run into the levels of the next
// kind.
inline constexpr int32_t level_table_stride = 35;  // types per kind in the level tables
// Four system kinds x 25 types fill the 100 bytes between system_level_table and
// variation_level_table.
inline constexpr int32_t system_level_stride = 25;

}  // namespace smu2000::native_fx
