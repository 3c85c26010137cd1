/* Unit tests open the reader over fixtures; the image itself carries no attached data. */
#include "paths/expand.h"

const unsigned char attached_data[1];
const unsigned long long attached_data_size = 0;
const wchar_t target_path_spec[] = TARGET_PATH_SPEC;
