// The `mondrel` command line, row by row: exit codes, what the output must
// and must not hold, and convert's --json fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/tool_runs.h"

using namespace exrtest;

namespace {

// The tool run as a user runs it, on the files above: each row a named
// command line, its exit status, and what its output must and must not
// hold. Convert's rows read its --json; its sentences are checked once, in
// the wording's own test.
class ToolCommandLine : public ::testing::Test {
 protected:
  // Builds one temporary folder for the whole suite and writes every fixture into it, so all tests
  // share these files and the folders they write copies into; several rows rely on what an earlier
  // row in the same list left there, such as a copy that the next row finds and keeps.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    MakeToolFiles(*dir_);
  }
  // Deleting the TempDir removes the folder with every fixture and every copy the rows made; the
  // pointer goes back to null so nothing outside the suite can reach a removed folder.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Wraps the full path in single quotes, which the shell passes through literally, so the escape
  // byte, the non-UTF-8 byte and the line end of kHostile reach the tool unchanged; names must
  // hold no single quote. Quoted("") gives the suite folder itself.
  static std::string Quoted(const std::string& name) { return "'" + (*dir_ / name).string() + "'"; }
  // The leading space lets these calls be chained straight after other arguments, one damaged file
  // after another, with no separator of their own.
  static std::string Damaged(const std::string& name) {
    return std::string(" '") + MONDREL_DAMAGED_DIR + "/" + name + "'";
  }
  // Shared by every test of the suite between SetUpTestSuite and TearDownTestSuite, and null
  // outside them.
  static TempDir* dir_;
};
TempDir* ToolCommandLine::dir_ = nullptr;

// One command line of a table: a label for failure traces, the arguments after the tool's path,
// the exit status expected, substrings the output must hold and substrings it must not.
struct Row {
  const char* what;
  std::string arguments;  // standard error is dropped unless the row keeps it
  // The rows use 0 for success, 1 for a file that fails or is refused, and 2 for a command line
  // the tool rejects, such as a missing path or an unknown option.
  int status;
  std::vector<std::string> mentions;
  std::vector<std::string> absent = {};
  // Given in MiB and turned into KiB for `ulimit -v`: 256 becomes 262144.
  int addressSpaceMiB = 0;  // the tool's limit, where one is set
};

// Each row runs in its own shell, and SCOPED_TRACE puts the row's label on every failure it
// reports, so a failing row can be found in a long table.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Address-space limits are skipped entirely under a sanitizer, because its reserved shadow
    // memory alone would exceed them and the row would fail for that reason.
    if (row.addressSpaceMiB > 0 && kSanitized) continue;  // the sanitizers reserve far more address space
    // A row whose arguments already merge standard error into the output keeps it; every other row
    // drops standard error, so its mentions and absences match standard output alone.
    const bool keepsErrors = row.arguments.find("2>&1") != std::string::npos;
    // The ulimit goes before the tool's path, so only that shell and the tool it starts run under
    // the limit.
    const ToolRun run =
        RunTool(row.arguments + (keepsErrors ? "" : " 2>/dev/null"),
                row.addressSpaceMiB > 0 ? "ulimit -v " + std::to_string(row.addressSpaceMiB * 1024) + "; " : "");
    EXPECT_EQ(run.status, row.status) << row.arguments << "\n" << run.output;
    for (const std::string& mention : row.mentions) {
      // A mention is a plain substring search anywhere in the output, so any text in any order
      // satisfies it.
      EXPECT_NE(run.output.find(mention), std::string::npos) << row.arguments << " lacks " << mention << ":\n" << run.output;
    }
    for (const std::string& wrong : row.absent) {
      EXPECT_EQ(run.output.find(wrong), std::string::npos) << row.arguments << " says " << wrong << ":\n" << run.output;
    }
  }
}

// Every value of `"key":` in a JSON document, in order, as written.
std::vector<std::string> JsonValues(const std::string& json, const std::string& key) {
  // Reads values by text search instead of parsing, so it relies on compact JSON with no space
  // between a key and its colon; including the colon in the pattern keeps a string value equal to
  // the key, such as "outcome":"converted", from counting as the key "converted".
  std::vector<std::string> values;
  const std::string pattern = "\"" + key + "\":";
  // Searching again from one past the previous match finds every occurrence, nested ones included,
  // in document order.
  for (size_t at = json.find(pattern); at != std::string::npos; at = json.find(pattern, at + 1)) {
    size_t from = at + pattern.size();
    size_t to = from;
    if (json[from] == '"') {
      // A string value is taken up to the next quote and keeps both quotes, so callers compare
      // against "\"diffuse\"" or strip them.
      to = json.find('"', from + 1) + 1;
    } else {
      while (to < json.size() && json[to] != ',' && json[to] != '}' && json[to] != ']') ++to;
    }
    // Numbers and booleans come back as written, such as 3 or true, which is how the rows compare
    // them.
    values.push_back(json.substr(from, to - from));
  }
  return values;
}

TEST_F(ToolCommandLine, Info) {
  const std::string good = Quoted("good.exr"), zip = Quoted("zip.exr");
  // A refusal is a result on standard output, not a message on standard error, so the zip rows
  // find it even with standard error dropped; the cut header's warning is only seen because its
  // row merges standard error.
  RunRows({
      {"a single image", "info " + good, 0, {"single image", "8 x 4", "HF64", "B HALF, G HALF, R HALF"}},
      {"mixed sample types", "info " + Quoted("mixed.exr"), 0, {"B UINT, G FLOAT, R HALF"}},
      {"a header that never ends", "info " + Quoted("cut.exr") + " 2>&1", 1, {"warning: the file ends inside its header"},
       {"damaged pixel data"}},
      {"refusals are results: stdout", "info " + zip, 1, {"zip.exr: refused: compressed with ZIP"}},
      {"one refused of two", "info " + good + " " + zip, 1, {"8 x 4", "refused"}},
      {"a missing file", "info " + Quoted("missing.exr"), 1,
       {"missing.exr: cannot read the file: No such file or directory"}},
      {"a name that starts with a dash", "info -- " + Quoted("-dash.exr"), 0, {"-dash.exr"}},
      {"a pipe", "info " + Quoted("pipe_1.exr"), 1, {"pipe_1.exr: cannot read the file: not a regular file"}},
      {"a sequence with a gap", "info " + Quoted("seq_1.exr"), 0,
       {"sequence of 3 frames", "see also", "seq_5.exr", "last frame is 16 x 4"}},
      {"a run past 10,000 frames", "info " + Quoted("long/l_00000.exr"), 0, {"limit of 10,000 frames", "l_10000.exr"}},
      {"a data window inside its display window", "info " + Quoted("moving_1.exr"), 0,
       {"shows the data window 8 \xC3\x97 4 at (2, 3) of the display window 16 \xC3\x97 10", "mondrel convert"}},
  });
}

TEST_F(ToolCommandLine, Check) {
  // Check follows the numbered files from the one named: seq_1 leads to seq_2 and seq_3, stops at
  // the missing seq_4, and reports seq_5 to seq_7 as following the gap; a single image is expected
  // to report 120 frames.
  RunRows({
      {"a frame of another height", "check " + Quoted("tall_1.exr"), 1,
       {"frame 1 fails", "another size than frame 0: 8 x 5, not 8 x 4"}},
      {"two failing frames", "check " + Quoted("two_1.exr"), 1,
       {"frame 1 fails", "frame 3 fails", "3 of 5 frames decode, 2 fail"}},
      {"a frame of another layout", "check " + Quoted("layout_1.exr"), 0,
       {"frame 1 has another layout", "A HALF, B HALF, G HALF, R HALF"}},
      {"files after a gap", "check " + Quoted("gap/g_1.exr"), 0,
       {"1 more numbered file follows the gap, from", "g_10003.exr"}},
      {"a sequence with a gap and a wide frame", "check " + Quoted("seq_1.exr"), 1,
       {"frame 2 fails", "another size than frame 0: 16 x 4, not 8 x 4", "ends before", "seq_4.exr",
        "3 more numbered files follow the gap, from", "2 of 3 frames decode, 1 fail", "frames per second"}},
      {"a single image", "check " + Quoted("good.exr"), 0, {"120 of 120 frames decode"}},
      {"a refused file", "check " + Quoted("zip.exr"), 1, {"refused: compressed with ZIP"}},
      {"a run past 10,000 frames", "check " + Quoted("long/l_00000.exr"), 0,
       {"limit of 10,000 frames; ", "l_10000.exr exists"}, {"missing"}},
      {"data windows moving in one display window", "check " + Quoted("moving_1.exr"), 1,
       {"frame 1 fails", "the data windows move inside one display window, 16 \xC3\x97 10: mondrel convert"}},
  });
}

TEST_F(ToolCommandLine, PicturesAndUsage) {
  const std::string good = Quoted("good.exr"), zip = Quoted("zip.exr");
  // The rows with status 2 hold no mentions where standard error is dropped, because the usage
  // text they print goes to standard error.
  RunRows({
      {"frames from a pipe", "frames " + Quoted("pipe_1.exr") + " -o " + Quoted("piped") + " 2>&1", 1, {"pipe_1.exr"},
       {"piped/"}},
      {"a sheet too large", "sheet " + Quoted("many/m_1001.exr") + " -o " + Quoted("big.png") + " --columns 1", 1,
       {"larger than 16384 pixels a side"}},
      {"a sheet that fits", "sheet " + Quoted("many/m_1001.exr") + " -o " + Quoted("fits.png") + " --columns 20", 0,
       {"fits.png"}},
      {"a range past the clip", "frames " + Quoted("seq_1.exr") + " -o " + Quoted("past") + " --range 1:5", 1,
       {"--range 1:5 goes past the clip's end: it has 3 frames, 0 to 2"}, {"does not decode", "past/"}},
      {"frames of a refused file", "frames " + zip + " -o " + Quoted("out"), 1, {"refused"}},
      {"help", "-h", 0, {"usage:", "mondrel check"}},
      {"a command's help", "check --help", 0, {"usage: mondrel check"}},
      {"version", "--version", 0,
       {"mondrel " MONDREL_RELEASE "\n", "plug-in: Mondrel v0.4.0 (release " MONDREL_RELEASE ")\n"}},
      {"nothing", "", 2, {}},
      {"no path", "info", 2, {}},
      {"an unknown option", "info --bogus " + good + " 2>&1", 2, {"unknown option --bogus", "usage: mondrel info"}},
      {"frames without -o", "frames " + good, 2, {}},
      {"a range backwards", "frames " + good + " -o x --range 5:2", 2, {}},
      {"a range too long", "frames " + good + " -o x --range 0:99999999999 2>&1", 2, {"0 <= A <= B <= 1000000"}},
      {"no columns", "sheet " + good + " -o x.png --columns 0", 2, {}},
      {"convert without -o", "convert " + good, 2, {}},
      {"an unknown command", "dance", 2, {}},
  });
}

// Convert's rows: the exit status, and from --json each file's outcome in
// order, the counts, and whether each numbered run's copies play.
TEST_F(ToolCommandLine, Convert) {
  const std::string good = Quoted("good.exr"), zip = Quoted("zip.exr");
  // Rows run in order and share the folder "copies": the second row finds whole.exr converted by
  // the first and keeps it, and the third replaces it with --force.
  const struct {
    const char* what;
    std::string arguments;
    int status;
    std::vector<std::string> outcomes;
    // Left empty, a row expects no "plays" key at all, as JsonValues then returns nothing; a
    // numbered run gives one boolean.
    std::vector<std::string> plays = {};
    // Each entry names a JSON key and every value expected for it in document order; an empty list
    // asserts the key is absent, as for "layer" under --layer.
    std::vector<std::pair<std::string, std::vector<std::string>>> fields = {};
    int addressSpaceMiB = 0;
  } rows[] = {
      {"two files", "-o " + Quoted("copies") + " " + Quoted("whole.exr") + " " + good, 0, {"converted", "converted"}},
      {"a copy that is there: kept, which is no failure", "-o " + Quoted("copies") + " " + Quoted("whole.exr"), 0,
       {"kept"}},
      {"--force replaces it", "--force -o " + Quoted("copies") + " " + Quoted("whole.exr"), 0, {"converted"}},
      {"damaged and compressed with ZIP",
       "-o " + Quoted("copies") + " " + Quoted("short.exr") + " " + Quoted("long.exr") + " " + Quoted("cutzip.exr") +
           " " + zip,
       1, {"refused", "refused", "refused", "refused"}},
      {"data windows placed in their display window", "-o " + Quoted("framed") + " " + Quoted("moving_1.exr"), 0,
       {"converted", "converted", "converted"}, {"true"},
       {{"framing", {"\"display window\"", "\"display window\"", "\"display window\""}},
        {"droppedColumns", {"0", "0", "1"}}, {"droppedRows", {"0", "0", "1"}}, {"frames", {"3"}}}},
      {"data windows kept as stored", "--window data -o " + Quoted("stored") + " " + Quoted("moving_1.exr"), 1,
       {"converted", "converted", "converted"}, {"false"}, {{"framing", {"\"data window\"", "\"data window\"", "\"data window\""}}}},
      {"a run with a gap and a wide frame", "-o " + Quoted("runs") + " " + Quoted("seq_1.exr"), 1,
       {"converted", "converted", "converted"}, {"false"}},
      {"a run whose every file is refused: no check of copies never made", "-o " + Quoted("never") + " " +
           Quoted("zipped_1.exr"),
       1, {"refused", "refused"}, {}},
      {"renders' layers", "-o " + Quoted("layers") + " " + Quoted("diffuse.exr") + " " + Quoted("render.exr") + " " +
           Quoted("passes.exr"),
       1, {"converted", "converted", "refused"}, {}, {{"layer", {"\"diffuse\"", "\"ViewLayer.Combined\""}}}},
      {"--layer", "--layer ViewLayer.DiffCol -o " + Quoted("diffcol") + " " + Quoted("render.exr"), 0, {"converted"}, {},
       {{"channels", {"[\"ViewLayer.DiffCol.B\""}}, {"layer", {}}}},
      // Memory that runs out refuses that file alone: it leaves no
      // temporary file and the run goes on.
      {"a ZIP bomb of 12 channels under 256 MiB", "-o " + Quoted("lean") + " " + Quoted("bomb.exr"), 1, {"refused"}, {},
       {}, 256},
      {"memory runs out", "-o " + Quoted("lean") + " " + Quoted("huge.exr") + " " + good, 1, {"refused", "converted"},
       {}, {}, 600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.addressSpaceMiB > 0 && kSanitized) continue;
    // --json comes first so every row's output is one JSON document, checked for shape and then
    // searched key by key.
    const ToolRun run = RunTool("convert --json " + row.arguments + " 2>/dev/null",
                                row.addressSpaceMiB > 0 ? "ulimit -v " + std::to_string(row.addressSpaceMiB * 1024) + "; " : "");
    EXPECT_EQ(run.status, row.status) << run.output;
    // The checker keeps a reference to run.output, which lives until the end of this iteration.
    JsonChecker checker{run.output};
    // Whole accepts one value followed only by whitespace, so a second document or trailing text
    // fails it.
    EXPECT_TRUE(checker.Whole()) << run.output;
    std::vector<std::string> outcomes;
    // Strips the quotes JsonValues keeps: "converted" becomes converted.
    for (const std::string& value : JsonValues(run.output, "outcome")) outcomes.push_back(value.substr(1, value.size() - 2));
    EXPECT_EQ(outcomes, row.outcomes) << run.output;
    // Turns the expected outcomes into the totals the summary must give: {"converted",
    // "converted"} makes "2" for converted and "0" for refused and kept, each of which must appear
    // exactly once as a key.
    const auto count = [&](const char* outcome) {
      return std::to_string(std::count(row.outcomes.begin(), row.outcomes.end(), outcome));
    };
    EXPECT_EQ(JsonValues(run.output, "converted"), std::vector<std::string>{count("converted")});
    EXPECT_EQ(JsonValues(run.output, "refused"), std::vector<std::string>{count("refused")});
    EXPECT_EQ(JsonValues(run.output, "kept"), std::vector<std::string>{count("kept")});
    EXPECT_EQ(JsonValues(run.output, "plays"), row.plays) << run.output;
    for (const auto& field : row.fields) {
      std::vector<std::string> values = JsonValues(run.output, field.first);
      // Cut at the first comma as well, so only the first channel name is compared.
      if (field.first == "channels") {
        for (std::string& value : values) value = value.substr(0, value.find(','));
      }
      EXPECT_EQ(values, field.second) << field.first << " in " << run.output;
    }
  }
  // After every row, both folders must hold only copies; a temporary of the form
  // .name.pid-n.mondrel-tmp has another extension and fails here.
  for (const char* folder : {"copies", "lean"}) {
    if (!fs::exists(*dir_ / folder)) continue;  // rows under a memory limit are skipped with the sanitizers
    for (const auto& entry : fs::directory_iterator(*dir_ / folder)) {
      EXPECT_EQ(entry.path().extension(), ".exr") << "no temporary left behind: " << entry.path();
    }
  }
}

// What convert says as text: its summary line, a file's line, the checks of
// numbered runs, and the reader's own account of each damaged chunk.
TEST_F(ToolCommandLine, ConvertText) {
  const std::string good = Quoted("good.exr");
  // The copies folder already holds these two files from the Convert test, so --force is needed
  // for the lines to read converted; the next row then finds whole.exr kept.
  RunRows({
      {"a copied file's line", "convert --force -o " + Quoted("copies") + " " + Quoted("whole.exr") + " " + good, 0,
       {"whole.exr -> ", "copies/whole.exr: converted; channels V", "2 converted, 0 refused, 0 kept"}},
      {"a kept file's line", "convert -o " + Quoted("copies") + " " + Quoted("whole.exr"), 0,
       {"whole.exr: kept: ", "0 converted, 0 refused, 1 kept"}},
      {"a folder that holds a source", "convert -o " + Quoted("") + " " + good + " 2>&1", 2, {"never writes over a source"}},
      {"framing and a run that plays", "convert --force -o " + Quoted("framed") + " " + Quoted("moving_1.exr"), 0,
       {"placed in its display window 16 \xC3\x97 10 (data window 8 \xC3\x97 4 at 2, 3)",
        "placed in its display window 16 \xC3\x97 10 (data window 5 \xC3\x97 3 at 12, 8); 1 column and 1 row outside "
        "it dropped",
        "the copies play as one clip of 3 frames, 16 \xC3\x97 10"}},
      {"the framed copies play", "check " + Quoted("framed/moving_1.exr"), 0, {"3 of 3 frames decode"}},
      {"a run that does not play", "convert --force -o " + Quoted("runs") + " " + Quoted("seq_1.exr"), 1,
       {"frame 2 will not play: ", "its display window differs from frame 0's: 16 \xC3\x97 4, not 8 \xC3\x97 4",
        "the run ends before", "seq_4.exr, which is missing; 3 more numbered files follow the gap, from"}},
      {"zlib streams of the wrong length",
       "convert -o " + Quoted("never") + " " + Quoted("short.exr") + " " + Quoted("long.exr") + " " + Quoted("cutzip.exr"), 1,
       {"short.exr: refused: chunk 0 (line 0) is damaged: the chunk inflates to 100 bytes, not 128",
        "long.exr: refused: chunk 0 (line 0) is damaged: the chunk inflates to more than its 128 bytes",
        "cutzip.exr: refused: chunk 0 (line 0) is cut off"}},
      {"damaged PIZ, PXR24 and NONE chunks",
       "convert -o " + Quoted("never") + Damaged("piz_huffman_code_in_no_table.exr") +
           Damaged("piz_huffman_length_negative.exr") + Damaged("piz_huffman_length_past_chunk.exr") +
           Damaged("pxr24_inflates_short.exr") + Damaged("pxr24_inflates_long.exr") +
           Damaged("none_chunk_longer_than_its_lines.exr"),
       1,
       {"no_table.exr: refused: chunk 0 (lines 0 to 31) is damaged: a Huffman code that is in no table",
        "negative.exr: refused: chunk 0 (lines 0 to 31) is damaged: the PIZ Huffman data runs past the chunk",
        "past_chunk.exr: refused: chunk 0 (lines 0 to 31) is damaged: the PIZ Huffman data runs past the chunk",
        "short.exr: refused: chunk 0 (lines 0 to 6) is damaged: the chunk inflates to fewer bytes than its pixels take",
        "long.exr: refused: chunk 0 (lines 0 to 6) is damaged: the chunk inflates to more bytes than its pixels take",
        "lines.exr: refused: chunk 0 (line 0) is damaged: it holds 80 bytes where its pixels take 72",
        "0 converted, 6 refused"}},
      {"damaged DWA blocks",
       "convert -o " + Quoted("never") + Damaged("dwa_sizes_past_block.exr") + Damaged("dwa_rules_past_block.exr") +
           Damaged("dwa_rule_cut_off.exr") + Damaged("dwa_ac_huffman_cut_short.exr") +
           Damaged("dwa_dc_count_past_zlib.exr") + Damaged("dwa_runs_past_raw_size.exr") +
           Damaged("dwa_runs_end_inside_a_literal.exr") + Damaged("dwa_runs_end_before_a_repeated_byte.exr") +
           Damaged("dwa_runs_short_of_raw_size.exr"),
       1,
       {"sizes_past_block.exr: refused: chunk 0 (lines 0 to 17) is damaged: its DWA block is shorter than its sizes say",
        "rules_past_block.exr: refused: chunk 0 (lines 0 to 17) is damaged: its DWA block is shorter than its sizes",
        "cut_off.exr: refused: chunk 0 (lines 0 to 17) is damaged: a DWA channel rule is cut off",
        "cut_short.exr: refused: chunk 0 (lines 0 to 17) is damaged: the Huffman data runs past the chunk",
        "zlib.exr: refused: chunk 0 (lines 0 to 17) is damaged: its DWA block's DC values are damaged",
        "raw_size.exr: refused: chunk 0 (lines 0 to 17) is damaged: its DWA block's byte runs run past their size",
        "a_literal.exr: refused: chunk 0 (lines 0 to 17) is damaged: its DWA block's byte runs end inside a run",
        "repeated_byte.exr: refused: chunk 0 (lines 0 to 17) is damaged: its DWA block's byte runs end inside a run",
        "of_raw_size.exr: refused: chunk 0 (lines 0 to 17) is damaged: its DWA block's byte runs fall short of their "
        "size",
        "0 converted, 9 refused"}},
  });
}

TEST_F(ToolCommandLine, DroppedFilesAndFolders) {
  // With no command, the tool converts into a folder named mondrel beside the files: naming r_1
  // also brings r_2 of its numbered run, giving three converted from two names.
  RunRows({
      {"two files", Quoted("drop/single.exr") + " " + Quoted("drop/r_1.exr"), 0,
       {"drop/mondrel/single.exr: converted", "drop/mondrel/r_2.exr: converted",
        "mondrel: 3 converted, 0 refused, 0 kept, into "}},
      {"again: kept", Quoted("drop/single.exr"), 0, {"single.exr: kept", "mondrel: 0 converted, 0 refused, 1 kept"}},
      {"a folder, not its subfolders", Quoted("dropped"), 0,
       {"dropped/mondrel/d_1.exr: converted", "dropped/mondrel/d_2.exr: converted", "mondrel: 2 converted"},
       {"not_this"}},
  });
}

// One JSON document for the whole run, valid whatever the names hold;
// text output of a hostile name holds no control byte but line ends.
TEST_F(ToolCommandLine, JsonAndHostileNames) {
  // Each command paired with a field it must hold for good.exr; the list takes in good.exr, the
  // refused zip.exr and the hostile name together.
  const std::pair<std::string, std::string> jsonCommands[] = {
      {"info --json", "\"frameCount\":120"},
      {"check --json", "\"framesDecoded\":120"},
      {"convert --force --json -o " + Quoted("copies"), "\"outcome\":\"converted\""}};
  for (const auto& command : jsonCommands) {
    SCOPED_TRACE(command.first);
    const std::string json =
        RunTool(command.first + " " + Quoted("good.exr") + " " + Quoted("zip.exr") + " " + Quoted(kHostile) + " 2>/dev/null")
            .output;
    JsonChecker checker{json};
    EXPECT_TRUE(checker.Whole()) << json;
    // A raw escape byte in the JSON would reach a terminal that printed it.
    EXPECT_EQ(json.find('\x1b'), std::string::npos);
    // The files array must open with an object whose first key is path, in compact form.
    EXPECT_NE(json.find("\"files\":[{\"path\":"), std::string::npos) << json;
    EXPECT_NE(json.find(command.second), std::string::npos) << json;
  }
  // Text output with standard error merged, so every line the tool writes about the hostile name
  // is checked.
  const std::string text = RunTool("info " + Quoted(kHostile) + " 2>&1").output;
  // Compared as unsigned, so bytes of 0x80 and above pass, including the replacement character's
  // bytes.
  for (const char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << text;
  // The escape byte must show as the text \x1B, the byte that is no UTF-8 as U+FFFD (EF BF BD in
  // UTF-8), and the line end as the text \x0A.
  EXPECT_NE(text.find("evil\\x1B[2J\xef\xbf\xbd\\x0A.exr"), std::string::npos) << text;
}

// An interrupt at any moment stops the run with no temporary file left and
// every copy whole; a hang-up ignored when the tool started (nohup) is left
// ignored; a run removes the temporary files of runs that were killed.
TEST_F(ToolCommandLine, InterruptsAndKilledRuns) {
  const fs::path folder = *dir_ / "interrupted";
  // Each delay stops the 40-file run r_1001 to r_1040 at another stage, from before the folder
  // exists to partway through the copies.
  for (const int delayMs : {0, 5, 20, 60}) {
    SCOPED_TRACE(std::to_string(delayMs) + " ms");
    fs::remove_all(folder);
    // The tool runs in the background, and the shell sleeps (20 ms becomes "sleep 0.020000"),
    // sends TERM, waits and echoes the status; silencing the shell's own standard error hides its
    // notice of the killed job.
    const ToolRun run = RunTool("convert -o '" + folder.string() + "' " + Quoted("run40/r_1001.exr") +
                                    " >/dev/null 2>&1 & pid=$!; sleep " + std::to_string(delayMs / 1000.0) +
                                    "; kill -TERM $pid; wait $pid; echo status $?",
                                "exec 2>/dev/null; ");
    // Only the status line's presence is checked, since the tool may have finished or been
    // stopped.
    EXPECT_NE(run.output.find("status "), std::string::npos) << run.output;
    // A TERM that arrives before the tool makes the folder leaves nothing to check.
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().extension(), ".exr") << "left behind: " << entry.path();
      // A copy counts as whole when info on it exits 0.
      EXPECT_EQ(RunTool("info '" + entry.path().string() + "' >/dev/null 2>&1; echo $?").output, "0\n") << entry.path();
    }
  }
  fs::remove_all(folder);
  // A signal ignored when a process starts stays ignored across exec, so the tool inherits HUP
  // ignored; it must leave it so and finish with status 0.
  const ToolRun ignored = RunTool("convert -o '" + folder.string() + "' " + Quoted("run40/r_1001.exr") +
                                  " >/dev/null 2>&1 & pid=$!; sleep 0.01; kill -HUP $pid; wait $pid; echo status $?",
                                  "trap '' HUP; ");
  EXPECT_NE(ignored.output.find("status 0"), std::string::npos) << ignored.output;

  // Temporary files of a process that has ended are removed; those of one
  // that runs (process 1) are not.
  const std::string dead = RunTool("", "sh -c 'echo $$'; exit 0; ").output;  // the tool itself is not run
  ASSERT_FALSE(dead.empty());
  // The first line of output is the ended shell's process ID.
  const std::string deadPid = dead.substr(0, dead.find('\n'));
  fs::create_directories(folder);
  WriteBytes(folder / (".r_1001.exr." + deadPid + "-0.mondrel-tmp"), Bytes(10, 0));
  // Process 1 always runs, so its temporary must stay; the next file's pid part, 1x, is no number,
  // and the test expects it kept too.
  WriteBytes(folder / ".r_1002.exr.1-3.mondrel-tmp", Bytes(10, 0));
  WriteBytes(folder / ".notes.1x-3.mondrel-tmp", Bytes(10, 0));
  // Any convert into the folder sweeps its stale temporaries.
  RunTool("convert -o '" + folder.string() + "' " + Quoted("good.exr"));
  EXPECT_FALSE(fs::exists(folder / (".r_1001.exr." + deadPid + "-0.mondrel-tmp")));
  EXPECT_TRUE(fs::exists(folder / ".r_1002.exr.1-3.mondrel-tmp"));
  EXPECT_TRUE(fs::exists(folder / ".notes.1x-3.mondrel-tmp"));
}

// A volume of our own (tmpfs, where the tests may mount one), unmounted
// at the end of the scope.
struct SmallVolume {
  fs::path path;
  // Stays false where mount fails, as without root, so the destructor unmounts only what this
  // object mounted; the mount point itself is left for the TempDir to remove.
  bool mounted = false;
  SmallVolume(const fs::path& at, const std::string& options) : path(at) {
    fs::create_directories(at);
    mounted = std::system(("mount -t tmpfs -o " + options + " tmpfs '" + at.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted) std::system(("umount '" + path.string() + "'").c_str());
  }
};

// A run that cannot fit writes nothing and says why; a disk that fills up
// mid-run stops it, keeping the copies made.
TEST_F(ToolCommandLine, DiskSpace) {
  // A write that fails (here past the shell's file size limit) refuses that
  // copy with the system's reason, leaves nothing, and the run goes on.
  {
    const fs::path folder = *dir_ / "limited";
    // Ignoring SIGXFSZ makes a write past `ulimit -f 0` fail with EFBIG, File too large, instead
    // of killing the tool.
    const ToolRun run = RunTool("convert -o '" + folder.string() + "' " + Quoted("good.exr") + " " + Quoted("whole.exr"),
                                "trap '' XFSZ; ulimit -f 0; ");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("good.exr: refused: cannot write " + (folder / "good.exr").string() + ": File too large"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("0 converted, 2 refused"), std::string::npos) << run.output;
    // fs::is_empty throws on a missing path, so this also requires the tool to have made the
    // folder while writing nothing into it.
    EXPECT_TRUE(fs::is_empty(folder));
  }
  {
    SmallVolume volume(*dir_ / "volume", "size=40m");
    // GTEST_SKIP returns from the test, so the inode block below is skipped as well.
    if (!volume.mounted) GTEST_SKIP() << "no tmpfs of our own here (mounting needs root)";
    const std::string shots = "'" + (volume.path / "shots").string() + "' ";
    // 40 MiB free, 32 MiB left as margin: three FLOAT copies (9.5 MB) do
    // not fit, their halves (4.7 MB) do.
    const ToolRun refused = RunTool("convert --json -o " + shots + Quoted("float_1.exr"));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(JsonValues(refused.output, "fits"), std::vector<std::string>{"false"}) << refused.output;
    const std::vector<std::string> needed = JsonValues(refused.output, "needed");
    const std::vector<std::string> halves = JsonValues(refused.output, "neededWithHalf");
    ASSERT_EQ(needed.size(), 1u);
    ASSERT_EQ(halves.size(), 1u);
    EXPECT_GT(std::stoll(needed[0]), 9000000);
    // Halves must need under 60 percent of the FLOAT size.
    EXPECT_LT(std::stoll(halves[0]), std::stoll(needed[0]) * 6 / 10);
    EXPECT_EQ(JsonValues(refused.output, "available").size(), 1u);
    EXPECT_FALSE(fs::exists(volume.path / "shots")) << "nothing is written";
    const ToolRun text = RunTool("convert -o " + shots + Quoted("float_1.exr"));
    EXPECT_NE(text.output.find("the copies need 9.5 MB; "), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("with --half, which stores FLOAT and UINT samples as halves, they need 4.7 MB; nothing "
                               "was written"),
              std::string::npos)
        << text.output;
    // The same copies with --half fit, so all three convert.
    const ToolRun half = RunTool("convert --half --json -o " + shots + Quoted("float_1.exr"));
    EXPECT_EQ(half.status, 0) << half.output;
    EXPECT_EQ(JsonValues(half.output, "converted"), std::vector<std::string>{"3"}) << half.output;
  }
  {
    // Room for bytes, but for four files alone beside the volume's root and
    // the copies' folder: the fifth copy finds the disk full, and the run
    // stops there.
    SmallVolume volume(*dir_ / "inodes", "size=40m,nr_inodes=6");
    // The block above skipped the test where mounting fails, so reaching this point means mounting
    // works, and a failure here is an error.
    ASSERT_TRUE(volume.mounted);
    // One thread makes one copy at a time in file order, so the fifth file is the first to find no
    // inode left.
    const ToolRun run =
        RunTool("convert --threads 1 --json -o '" + (volume.path / "shots").string() + "' " + Quoted("run40/r_1001.exr"));
    EXPECT_EQ(run.status, 1) << run.output;
    std::vector<std::string> outcomes = JsonValues(run.output, "outcome");
    ASSERT_EQ(outcomes.size(), 40u) << run.output;
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.begin() + 4, "\"converted\""), 4) << run.output;
    EXPECT_EQ(std::count(outcomes.begin() + 4, outcomes.end(), "\"refused\""), 36) << run.output;
    const std::vector<std::string> reasons = JsonValues(run.output, "reason");
    // Only refused files carry a reason: the first gives the system's reason and that the run
    // stops, and each later one says the run had stopped.
    ASSERT_EQ(reasons.size(), 36u);
    EXPECT_NE(reasons[0].find("No space left on device; the run stops"), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[35].find("the run stopped when the disk filled up"), std::string::npos) << reasons[35];
    size_t copies = 0;
    // Adding the bool counts each .exr copy as 1, so temporaries are left out of the count.
    for (const auto& entry : fs::directory_iterator(volume.path / "shots")) copies += entry.path().extension() == ".exr";
    EXPECT_EQ(copies, 4u);
  }
}

}  // namespace
