// The functions the web page calls; see vek_web.cc.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
int vek_run(const uint8_t* dump, size_t size, const char* name, const char* option);
const char* vek_out_data();
size_t vek_out_size();
const char* vek_err_data();
size_t vek_err_size();
int vek_file_count();
const char* vek_file_name(int index);
const char* vek_file_data(int index);
size_t vek_file_size(int index);
void vek_release();
}
