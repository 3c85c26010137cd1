/* Unit tests open the reader over fixtures; the image itself carries no attached data. */
const unsigned char attached_data[1];
const unsigned long long attached_data_size = 0;
