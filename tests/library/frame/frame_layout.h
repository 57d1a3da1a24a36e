#ifndef AVQ_TESTS_FRAME_LAYOUT_H
#define AVQ_TESTS_FRAME_LAYOUT_H
/* One measured row of the frame record's layout next to its golden value. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LayoutRow {
    const char* record;
    const char* field; /* "" for the record's size */
    size_t offset, size;
    size_t goldenOffset, goldenSize;
} LayoutRow;

/* The rows as a C compiler lays the public header out. */
const LayoutRow* frameLayoutInC(size_t* count);

#ifdef __cplusplus
}
#endif

#endif
