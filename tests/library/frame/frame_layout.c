/* The frame record's layout measured by a C compiler. */
#include "tests/library/frame/frame_layout.h"

#include "include/aviqor.h"

/* Each field row pairs the offset and size this C compiler gives the field with the golden pair
   from the rows header. */
#define AVQ_FIELD(record, field, offset, size) \
    {#record, #field, offsetof(record, field), sizeof(((record*)0)->field), offset, size},
/* A record row keeps the whole record's size, with an empty field name and zero offsets. */
#define AVQ_RECORD(record, size) {#record, "", 0, sizeof(record), 0, size},

static const LayoutRow rows[] = {
#include "tests/library/frame/frame_layout_rows.h"
};

const LayoutRow* frameLayoutInC(size_t* count) {
    *count = sizeof rows / sizeof rows[0];
    return rows;
}
