#include "capture.h"

#include "driver.h"

namespace vekfix {

Capture::Capture()
    : out_(open_memstream(&out_buf_, &out_len_)),
      err_(open_memstream(&err_buf_, &err_len_)),
      rs_(new vek::RunState(out_, err_)) {}

Capture::~Capture() {
  rs_.reset();
  std::fclose(out_);
  std::fclose(err_);
  std::free(out_buf_);
  std::free(err_buf_);
}

std::string Capture::out() {
  rs_->out.flush();
  return std::string(out_buf_, out_len_);
}

std::string Capture::err() {
  rs_->err.flush();
  return std::string(err_buf_, err_len_);
}

RunResult run_bytes(const Bytes& input, const char* option, const char* name) {
  Capture cap;
  // fmemopen wants a non-null buffer even for an empty input.
  uint8_t empty = 0;
  std::FILE* in =
      fmemopen(input.empty() ? &empty : const_cast<uint8_t*>(input.data()), input.size(), "rb");
  int status = vek::run_listing_status(cap.rs(), in, name, option);
  std::fclose(in);
  return {cap.out(), cap.err(), status, cap.rs().stream_pos};
}

const char* const kBanner =
    "**********************************************************\n"
    "*                   QY10 DUMP LIST\n"
    "*\n"
    "*         INPUT FILE NAME : t.syx\n"
    "*\n"
    "*                                   VERSION : 0.3a\n"
    "*                                   DATE    : 92/08/10\n"
    "**********************************************************\n";

std::string visible(const std::string& s) {
  std::string v;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      v += "\\r";
    } else if (c == '\t') {
      v += "\\t";
    } else if (c == ' ' && (i + 1 == s.size() || s[i + 1] == '\n')) {
      v += "\xC2\xB7";  // a middle dot for a trailing blank
    } else {
      v += c;
    }
  }
  return v;
}

}  // namespace vekfix
