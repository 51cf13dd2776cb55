#include "gps_data.h"

namespace wm {

bool is_valid_coordinate(double lat, double lon) {
    // Written so that NaN fails every comparison; infinities fall outside the ranges.
    return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

}  // namespace wm
