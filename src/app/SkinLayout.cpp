/*
 * Keeps the four skin layouts in one function-local table, built on the first call and kept until
 * the program ends. Callers get references into it.
 */
#include "SkinLayout.h"

#include <array>

namespace quillet {

const SkinLayout& SkinLayoutFor(int skin) {
    static const std::array<SkinLayout, 4> layouts = {{
        {{696, 4}, {728, 4}, {40, 510}, {138, 510}, {426, 510}, {522, 510}, {672, 510},
         {203, 74}, {24, 43}, 0, true, false, true},
        {{766, 3}, {794, 3}, {25, 566}, {120, 566}, {400, 566}, {495, 566}, {730, 566},
         {240, 110}, {252, 70}, 0, true, false, true},
        {{696, 6}, {728, 4}, {40, 513}, {138, 513}, {426, 513}, {522, 513}, {672, 513},
         {198, 74}, {24, 43}, 5, true, false, true},
        {{0, 0}, {0, 0}, {10, 515}, {120, 515}, {350, 515}, {460, 515}, {665, 515},
         {203, 74}, {215, 55}, 0, false, true, false},
    }};
    // Numbers outside 0 to 3 fall back to layout 0, so SkinLayoutFor(7) and SkinLayoutFor(-1) both
    // return layouts[0].
    return layouts[static_cast<size_t>(skin >= 0 && skin <= 3 ? skin : 0)];
}

} // namespace quillet
