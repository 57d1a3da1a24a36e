/* A game's use of the public header, compiled as C and as C++ in every
 * language standard a game may build with. The readers of the frame's video
 * link are called, so that their bodies are compiled too. */
#include "include/aviqor.h"

int avq_header_use(const avq_frame* frame);

int avq_header_use(const avq_frame* frame) {
    const int rows = frame ? avq_video_link_osd_rows(frame) : 0;
    const int style = avq_video_link_osd_style(frame);
    const int system = avq_video_link_video_system(frame);
    return rows + style + system + AVQ_VIEW_PILOT_LISTENER + AVQ_CONTROL_HOLD + AVQ_GAMEPAD_RIGHT_TRIGGER;
}
