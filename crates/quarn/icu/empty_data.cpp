// An empty ICU data archive, linked into the product binaries in place of the real one.
//
// quarn asks ICU only for character properties (general category, Alphabetic, Grapheme_Extend)
// and the root locale's lower case, whose tables are compiled into ICU's common library. The
// common library still refers to the data archive's entry point, for the data it would load on
// request (converters, locales, collation, the compatibility normalisations), and the archive
// that satisfies that reference is some 30 MB. This table is a valid archive with no items: a
// request for data finds nothing, and ICU then reports the data as missing; nothing in quarn
// makes such a request.
//
// The layout is ICU's common-data header ("CmnD", format 1): the header's size and two magic
// bytes, the data description of unicode/udata.h, then the item count, here 0.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace {

struct EmptyCommonData {
    uint16_t header_size;
    uint8_t magic1;
    uint8_t magic2;
    UDataInfo info;
    uint8_t padding[8];  // the header is 32 bytes, so the item table starts aligned
    uint32_t item_count;
    uint32_t reserved;
};

static_assert(sizeof(UDataInfo) == 20);
static_assert(offsetof(EmptyCommonData, item_count) == 32);

}  // namespace

extern "C" {
// ICU's versioned entry point (icudt<major>_dat), named as the installed headers name it.
extern const EmptyCommonData U_ICUDATA_ENTRY_POINT;
alignas(16) const EmptyCommonData U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     U_SIZEOF_UCHAR,
     0,
     {'C', 'm', 'n', 'D'},
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {},
    0,
    0,
};
}
