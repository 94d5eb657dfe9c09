#include "driver.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document_digest.h"
#include "dump.h"
#include "dump_compare.h"
#include "dump_json.h"
#include "dump_write.h"
#include "midi.h"
#include "midi_import.h"
#include "sequence.h"
#include "song.h"

namespace vek {

namespace {

// The version and date the listings and the usage text show, as opposed to
// the release version that --version reports.
constexpr const char* kVersion = "0.3a";
constexpr const char* kDate = "92/08/10";

#ifndef VEK_VERSION
#error "VEK_VERSION (the project's release version) comes from the build"
#endif

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void decode_block(RunState& rs) {
  if (rs.list_mode == LIST_MIDI) {
    midi_block(rs);
    return;
  }
  if (rs.list_mode == LIST_JSON) {
    json_block(rs);
    return;
  }
  const bool song_header_block = rs.block_no < 9 && rs.data_type == DT_ALL;
  if (rs.list_mode == LIST_QYT) {
    if (song_header_block) {
      write_qyt_song_header(rs);
    } else if (rs.block_no == 9) {
      write_qyt_seqset(rs);
    } else if (rs.data_type == DT_SONG) {
      write_qyt_song_header(rs);
    } else {
      decode_sequence_block(rs);
    }
    return;
  }
  if (song_header_block) {
    list_song_header(rs);
  } else if (rs.block_no == 9 && rs.data_type == DT_ALL) {
    list_setup(rs);
  } else if (rs.data_type == DT_SONG) {
    list_song_header(rs);
  } else {
    decode_sequence_block(rs);
  }
}

// Hands on what it reads and keeps a copy, so that a dump that j cannot read
// can be read again from its start by the plain listing.
class RecordingSource final : public ChunkedSource {
 public:
  explicit RecordingSource(Source& inner) : inner_(inner) {}
  bool failed() const override { return inner_.failed(); }

  std::vector<uint8_t> kept;  ///< everything taken from the inner source

 private:
  size_t fill(uint8_t* dst, size_t n) override {
    const size_t held = inner_.read(dst, n);
    kept.insert(kept.end(), dst, dst + held);
    return held;
  }
  Source& inner_;
};

// The kept bytes, then the rest of the source they came from.
class ReplaySource final : public Source {
 public:
  ReplaySource(std::vector<uint8_t> kept, Source& rest) : kept_(std::move(kept)), rest_(rest) {
    next_ = kept_.data();
    end_ = next_ + kept_.size();
  }
  size_t read(uint8_t* dst, size_t n) override {
    const size_t left = static_cast<size_t>(end_ - next_);
    size_t got = n < left ? n : left;
    if (got != 0) std::memcpy(dst, next_, got);
    next_ += got;
    if (got < n) got += rest_.read(dst + got, n - got);
    return got;
  }
  bool failed() const override { return rest_.failed(); }

 private:
  std::vector<uint8_t> kept_;
  Source& rest_;
};

// j of one dump in-process, its document into `document`; the dump's bytes
// come back, for a second reading. A dump that cannot be read ends the run
// with what the plain listing writes for it and its status: the listing's
// messages, not j's (an empty input's message shows the option).
std::vector<uint8_t> run_j_into(RunState& rs, Source& in, const char* name, Sink& document) {
  RecordingSource recording(in);
  StringSink messages;
  int status;
  {
    RunState j(document, messages);
    j.progress = false;
    status = run_listing_status(j, recording, name, "j");
  }
  if (status != 0) {
    ReplaySource again(std::move(recording.kept), in);
    NullSink listing;
    StringSink plain_messages;
    int plain_status;
    {
      RunState plain(listing, plain_messages);
      plain.progress = rs.progress;
      plain_status = run_listing_status(plain, again, name, nullptr);
    }
    // Should the plain listing read what j could not, j's own account stands.
    const std::string& text = plain_status != 0 ? plain_messages.text : messages.text;
    rs.ending = true;
    rs.err.write(text.data(), text.size());
    throw RunEnd{plain_status != 0 ? plain_status : status};
  }
  return std::move(recording.kept);
}

}  // namespace

// The document of one dump, made by j in-process and read whole.
ParsedDocument document_of_dump(RunState& rs, Source& in, const char* name) {
  DocumentText document;
  run_j_into(rs, in, name, document);
  try {
    return ParsedDocument(document.pieces());
  } catch (const DocumentError& e) {
    fatal(rs, -1, "\nERROR : %s: no JSON document (%s)\n", name, e.what());
  }
}

namespace {

// The digest of one dump's document; the dump's bytes are kept for a second
// reading.
std::vector<uint8_t> digest_document(RunState& rs, const char* name, Source& standard_input,
                                     DocumentDigest& digest) {
  std::unique_ptr<std::FILE, FileCloser> file;
  std::unique_ptr<FileSource> file_source;
  Source* in = &standard_input;
  if (std::strcmp(name, "-") != 0) {
    file.reset(std::fopen(name, "rb"));
    if (!file) fatal(rs, -1, "ERROR : Cannot open file %s\n", name);
    file_source = std::make_unique<FileSource>(file.get());
    in = file_source.get();
  }
  return run_j_into(rs, *in, name, digest);
}

// Makes the document again from the kept bytes, to take the text of the
// wanted items; the run stops after the last of them.
void read_items_again(RunState& rs, const char* name, const std::vector<uint8_t>& dump,
                      DocumentDigest& digest, std::vector<bool> wanted) {
  digest.read_again(std::move(wanted));
  if (digest.found_all()) return;
  MemorySource again(dump.data(), dump.size());
  StringSink messages;
  {
    RunState j(digest, messages);
    j.progress = false;
    run_listing_status(j, again, name, "j");
  }
  if (!digest.found_all()) {
    fatal(rs, -1, "\nERROR : %s: its document came out otherwise when made again\n", name);
  }
}

ParsedDocument parse_document(RunState& rs, const char* name, const std::string& text) {
  try {
    return ParsedDocument(text);
  } catch (const DocumentError& e) {
    fatal(rs, -1, "\nERROR : %s: no JSON document (%s)\n", name, e.what());
  }
}

// vek A v B: the differences on standard output; status 0 when there are
// none, 1 when there are. Two documents of long dumps are mostly equal
// items: each is read as a digest (a hash for each item of "sequence"), the
// items are matched by their hashes as the comparison matches items, and
// only those left unmatched are made into text, which the comparison gets
// with every matched item standing in as its hash at its own index. Matched
// items are equal and so give no line; the unmatched ones give the lines
// they would in the whole documents (the stand-ins match as the items do).
[[noreturn]] void run_comparison(RunState& rs, const char* a, const char* b,
                                 Source& standard_input) {
  if (b == nullptr) show_usage(rs, rs.err);
  if (std::strcmp(a, "-") == 0 && std::strcmp(b, "-") == 0) {
    fatal(rs, -1, "\nERROR : only one dump can come from standard input\n");
  }
  DocumentDigest first, second;
  const std::vector<uint8_t> dump_a = digest_document(rs, a, standard_input, first);
  TextHashes known;
  for (const DocumentDigest::Item& item : first.items()) {
    if (!item.padding) known.insert(item.hash);
  }
  // B's items that A does not have are kept as B is read: most of those
  // that differ, without reading B again.
  second.keep_unknown(&known);
  const std::vector<uint8_t> dump_b = digest_document(rs, b, standard_input, second);

  std::vector<bool> full_a, full_b;
  unmatched_items(first, second, full_a, full_b);
  read_items_again(rs, a, dump_a, first, full_a);
  read_items_again(rs, b, dump_b, second, full_b);

  const bool differ = compare_parsed(parse_document(rs, a, first.document(full_a)),
                                     parse_document(rs, b, second.document(full_b)), rs.out);
  rs.out.flush();  // a failed write ends the run here, with its own status
  throw RunEnd{differ ? 1 : 0};
}

[[noreturn]] void run_args(RunState& rs, int argc, const char* const* argv,
                           Source& standard_input) {
  if (argc < 2) show_usage(rs, rs.err);
  const char* name = argv[1];
  const char* option = argc > 2 ? argv[2] : nullptr;
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) show_usage(rs, rs.out);
  if (std::strcmp(name, "--version") == 0) {
    rs.out.puts("vek " VEK_VERSION "\n");
    throw RunEnd{0};
  }
  if (argc > 3) rs.out_dir = argv[3];
  if (argc > 4) rs.import_out = argv[4];
  if (option != nullptr && option[0] == 'v') {
    run_comparison(rs, name, argc > 3 ? argv[3] : nullptr, standard_input);
  }
  if (std::strcmp(name, "-") == 0) run_listing(rs, standard_input, name, option);
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(name, "rb"));
  if (!in) fatal(rs, -1, "ERROR : Cannot open file %s\n", name);
  FileSource source(in.get());
  run_listing(rs, source, name, option);
}

// Runs a whole run and returns the status it ended with; the only place that
// catches the end of a run.
template <typename Run>
int status_of(Run run) {
  try {
    run();
  } catch (const RunEnd& end) {
    return end.status;
  }
  return 0;  // not reached: every run ends by throwing RunEnd
}

}  // namespace

void end_on_output_failure(void* context) {
  RunState& rs = *static_cast<RunState*>(context);
  if (rs.ending) return;  // finish_output reports the failure; the run's own status stands
  rs.ending = true;
  throw RunEnd{-1};
}

void error_line(RunState& rs, const char* fmt, ...) {
  rs.ending = true;
  va_list args;
  va_start(args, fmt);
  rs.err.vprintf(fmt, args);
  va_end(args);
}

void fatal(RunState& rs, int status, const char* fmt, ...) {
  rs.ending = true;  // a failed listing write from here on keeps this status
  va_list args;
  va_start(args, fmt);
  rs.err.vprintf(fmt, args);
  va_end(args);
  throw RunEnd{status};
}

void show_usage(RunState&, Writer& w) {
  w.printf("USAGE : %s file_name option\n", "VEK");
  w.text("      option = 'd' : HEX DECIMAL DUMP\n");
  w.text("      option = 'a' : ALL INFORMATION\n");
  w.text("      option = 's' : like SC FORMAT\n");
  w.text("      option = 'q' : QYT FORMAT (by ORVANE)\n");
  w.text("      option = 'm' : STANDARD MIDI FILES\n");
  w.text("      option = 'c' : CHECK SUM TEST\n");
  w.text("      option = 'j' : JSON DOCUMENT\n");
  w.text("      option = 'w' : DUMP FROM JSON DOCUMENT\n");
  w.text("      option = 'v' : COMPARE TWO DUMPS\n");
  w.text("      option = 'i' : IMPORT STANDARD MIDI FILE\n");
  w.text("      file_name = '-' : STANDARD INPUT\n");
  w.text("      file_name = '--version' : RELEASE VERSION\n");
  w.printf("      VERSION : %s\n", kVersion);
  w.printf("      DATE    : %s\n", kDate);
  throw RunEnd{0};
}

void normal_end(RunState& rs) {
  if (rs.list_mode == LIST_QYT) rs.out.text("@END\n");
  if (rs.list_mode == LIST_CHECK) print_check_summary(rs);
  if (rs.midi != nullptr) finish_midi_export(rs);
  if (rs.json != nullptr) finish_json_document(rs);
  // puts, not text: a message reaches the stream at once, after the listing.
  rs.err.puts("\n*** VEK NORMAL END ***\n");
  rs.err.printf("TOTAL BLOCK COUNT = %d\n", rs.block_no - 1);
  // A damaged dump must not pass for a good one in a script.
  throw RunEnd{rs.list_mode == LIST_CHECK && !check_passed(rs) ? -1 : 0};
}

void print_banner(RunState& rs) {
  Writer& w = rs.out;
  w.text("**********************************************************\n");
  w.text("*                   QY10 DUMP LIST\n");
  w.text("*\n");
  w.printf("*         INPUT FILE NAME : %s\n", rs.input_name.c_str());
  w.text("*\n");
  w.printf("*                                   VERSION : %s\n", kVersion);
  w.printf("*                                   DATE    : %s\n", kDate);
  w.text("**********************************************************\n");
}

void print_sc_preamble(RunState& rs) {
  Writer& w = rs.out;
  w.printf("%%MIDIFILE ARRANGE FORM\n");
  w.text(kCommentRule);
  w.text(";   <MThd>  Header & General Info.\n");
  w.text(";     All Tracks : 8 (Trk)\n");
  w.text(";     Date-Time  : 92/06/18 00:00:00\n");
  w.text(kCommentRule);
  w.text("@MThd\n");
  w.text("@FORMAT 1\n");
  w.printf("@TIMEBASE %d\n", 2 * rs.timebase);
  w.text("@END\n");
  w.text("\n");
  w.text(kCommentRule);
  w.text(";   <MTrk>  Header Info.\n");
  w.text(";     Track No.    : 1\n");
  w.text(";     Block Length : 64 (byte)\n");
  w.text(kCommentRule);
  w.text("@MTrk 1\n");
  w.printf("001|1|000 @BEAT %d/%d\n", rs.beat_code / 100, rs.beat_code % 100);
  w.printf("001|1|000 @TEMPO %d\n", rs.tempo);
  w.text("001|1|000 @KEY C Major\n");
  w.printf("001|1|000 @SEQ_NAME %s \n", rs.input_name.c_str());
  w.text("@END\n");
}

void print_qyt_preamble(RunState& rs) {
  Writer& w = rs.out;
  w.printf("%%QY10\n");
  w.text(kCommentRule);
  w.text(";   <QY10hd>  Header & General Info.\n");
  w.text(";     All Tracks : 8 (Trk)\n");
  w.text(";     Date-Time  : 92/08/10 00:00:00\n");
  w.text(kCommentRule);
  w.text("@QY10hd\n");
  w.printf("@TIMEBASE %d\n", rs.timebase);
  w.text("@END\n");
  w.text("\n");
}

void run_listing(RunState& rs, Source& in, const char* name, const char* option) {
  rs.input_name = name;
  rs.list_mode = LIST_NONE;
  if (option != nullptr) {
    // Only the first character chooses; the copy matters for the empty-input
    // message, which shows the first four bytes of the buffer.
    size_t n = std::strlen(option) + 1;
    if (n > sizeof rs.blk_buf) n = sizeof rs.blk_buf;
    std::memcpy(rs.blk_buf, option, n);
    switch (option[0]) {
      case 'd':
        rs.list_mode = LIST_DUMP;
        break;
      case 'a':
        rs.list_mode = LIST_ALL;
        break;
      case 's':
        rs.list_mode = LIST_SC;
        break;
      case 'q':
        rs.list_mode = LIST_QYT;
        break;
      case 'm':
        rs.list_mode = LIST_MIDI;
        break;
      case 'c':
        rs.list_mode = LIST_CHECK;
        break;
      case 'j':
        rs.list_mode = LIST_JSON;
        break;
      case 'w':  // the whole run, which ends there
        write_dump_from_document(rs, in, rs.out_dir.empty() ? nullptr : rs.out_dir.c_str());
      case 'i':  // the whole run: FILE.mid is the argument after the option
        run_midi_import(rs, in, name);
      default:
        show_usage(rs, rs.err);
    }
  }

  switch (rs.list_mode) {
    case LIST_SC:
      print_sc_preamble(rs);
      rs.out_on = 0;
      break;
    case LIST_QYT:
      print_qyt_preamble(rs);
      rs.out_on = 0;
      break;
    case LIST_CHECK:
      break;  // the findings and the summary are the whole listing
    case LIST_JSON:
      run_json_document(rs, in, read_blocks);  // the document is the whole output
    case LIST_MIDI:
      run_midi_export(rs, in, read_blocks);  // no opening text
    default:
      print_banner(rs);
  }
  read_blocks(rs, in);
}

void read_blocks(RunState& rs, Source& in) {
  read_first_header(rs, in);
  rs.err.puts("\n*** VEK START ***\n");

  for (;;) {
    ++rs.block_no;
    if (read_block(rs, in) < 0) {
      if (rs.blk_buf[0] == 0xF7) normal_end(rs);
      fatal(rs, -1, "\nEOF DATA ERROR ( %02X )\n", rs.blk_buf[0]);
    }
    if (rs.progress) {
      // Buffered unless live: the next message or the end of the run takes
      // it out, ahead of itself.
      rs.err.text("\rinput = ");  // "%cinput = %d" with a carriage return
      rs.err.dec(rs.block_no);
      if (rs.progress_live) rs.err.flush();
    }
    // The reader counted the checksum already; the check runs no decoder.
    if (rs.list_mode == LIST_DUMP || rs.list_mode == LIST_CHECK) continue;
    decode_block(rs);
    rs.stream_pos = add_pos(rs.stream_pos, 1);  // the checksum byte
  }
}

int finish_output(RunState& rs, int status) {
  rs.ending = true;
  bool written = rs.out.flush();
  if (!written) {
    rs.err.puts("ERROR : Cannot write output\n");
    if (status == 0) status = -1;
  }
  rs.err.flush();
  return status;
}

int run_listing_status(RunState& rs, Source& in, const char* name, const char* option) {
  return finish_output(rs, status_of([&] { run_listing(rs, in, name, option); }));
}

int run_vek(int argc, const char* const* argv, const Streams& streams) {
  RunState rs(streams.out, streams.err);
  rs.files = streams.files;
  // Text from the input reaches a terminal only as printable characters.
  rs.out.set_terminal(streams.out_is_terminal);
  rs.err.set_terminal(streams.err_is_terminal);
  rs.out_is_terminal = streams.out_is_terminal;
  rs.err_is_terminal = streams.err_is_terminal;
  // On one screen the progress line would overwrite the listing.
  rs.progress = !(streams.out_is_terminal && streams.err_is_terminal);
  rs.progress_live = streams.err_is_terminal;
  return finish_output(rs, status_of([&] { run_args(rs, argc, argv, streams.in); }));
}

}  // namespace vek
