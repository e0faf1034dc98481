// The contract generator refuses transcription faults: it is run on faulty
// schema snippets and must fail with a message that names the fault, and
// write nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The exit code is -1 when the generator could not be started or did not end by itself. The output
// holds both the normal and the error stream.
struct Result {
  int exitCode;
  std::string output;
};

// A schema file of a run: a unit given to the generator, a schema of another
// contract given with --import, or a file only written (a part file, which
// its unit's head file names).
struct SchemaFile {
  // The role decides how the file appears on the command line: a Unit as a bare path, an Import
  // behind --import, a Written file not at all.
  enum Role { Unit, Import, Written };
  // May contain a folder, as in p/Um.schema, which is then created under the run's folder.
  std::string name;  // relative to the run's folder
  std::string text;
  // Unit is the default, so a file given with just a name and a text is passed to the generator.
  Role role = Unit;
};

// One run of the generator on schema files written into a folder; the units
// are given in the order of the list. Runs are started together and then
// awaited, since each start of the interpreter is slow on a busy machine.
class GeneratorRun {
 public:
  // Writes the files, starts the generator and returns without waiting for it; the outcome is
  // fetched with Wait(). This split is what lets many runs go on at the same time.
  GeneratorRun(const std::string& folder, const std::vector<SchemaFile>& files) {
    // Bounded: a generator that hangs fails the test instead of holding it.
    std::string command = std::string("timeout 120 '") + NORVEX_PYTHON + "' '" + NORVEX_CONTRACTGEN_SCRIPT + "' --out '" +
                          folder + "/out'";
    // The order of the list is the order of the arguments. An imported C.schema followed by
    // A.schema gives: --import '.../C.schema' '.../A.schema'.
    for (const SchemaFile& file : files) {
      const fs::path path = fs::path(folder) / file.name;
      // The parent is created for each file, since part files lie in subfolders that do not exist
      // yet. For a folder that is already there the call does nothing.
      fs::create_directories(path.parent_path());
      // The stream is a temporary and is closed at the end of this statement, so the text is on
      // disk before the generator starts.
      std::ofstream(path) << file.text;
      if (file.role == SchemaFile::Import) command += " --import";
      if (file.role != SchemaFile::Written) command += " '" + path.string() + "'";
    }
    // popen() hands over only the standard output, while error messages normally go to the error
    // stream. Joining the two makes the messages readable for the tests.
    command += " 2>&1";
    // Returns as soon as the shell has started. If it cannot be started the pointer is null, which
    // Wait() reports as exit code -1.
    pipe_ = popen(command.c_str(), "r");
  }
  // The object owns the pipe; a copy would close the same one a second time.
  GeneratorRun(const GeneratorRun&) = delete;
  // A run that nobody awaited, for instance because a test stopped early, is still awaited here,
  // so no process or open pipe is left behind. The result is dropped.
  ~GeneratorRun() {
    if (pipe_ != nullptr) (void)Wait();
  }

  // Can be used once for each run. After the first call the pipe is gone, and a further call
  // returns -1 with an empty output.
  Result Wait() {
    Result result{-1, ""};
    if (pipe_ == nullptr) return result;
    // The output is read to its end before the process is awaited. The other way round, a
    // generator with more output than the pipe can hold would block on writing while the test
    // waits for it to end.
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe_)) > 0) result.output.append(buffer, n);
    // Waits for the process and returns its raw status, not its exit code.
    const int status = pclose(pipe_);
    // Tells the destructor, and any later call, that there is nothing more to close.
    pipe_ = nullptr;
    // The status must be unpacked: on Linux an exit with code 1 arrives as 256. A shell ended by a
    // signal has no exit code and gives -1. A run stopped by the time limit gives 124, the code of
    // the timeout command.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

 private:
  // Null before the start, when the start failed and after the wait.
  FILE* pipe_ = nullptr;
};

// For tests with a single run: starts it and waits for it in one step.
Result RunGenerator(const std::string& folder, const std::vector<SchemaFile>& files) {
  return GeneratorRun(folder, files).Wait();
}

const char* const kHeader = "contract teste\nunit A_Intf\n";

// One faulty schema and the message it must cause. The rest of the schema is kept correct, so that
// the fault named is the one meant.
struct RefusalCase {
  const char* name;
  std::string schema;   // A.schema, the last unit given
  // Searched for as a part of the output, so a case may leave out the file and line where they do
  // not matter.
  const char* message;  // part of the error line
  // Empty by default, which lets a case that needs no other file end after its message.
  std::vector<SchemaFile> others = {};  // written (and given) before A.schema
};

// Runs the generator on every case at once; each must be refused with its
// message and write nothing.
void ExpectRefusals(const std::vector<RefusalCase>& cases) {
  // Entry i here, in runs and in cases belongs to the same case; the second loop relies on that.
  std::vector<std::string> folders;
  std::vector<std::unique_ptr<GeneratorRun>> runs;
  for (const auto& c : cases) {
    // Each case has a folder of its own, because all of them use the name A.schema and run at the
    // same time.
    folders.push_back(norvex::test::MakeTempFolder("contractgen"));
    std::vector<SchemaFile> files = c.others;
    // Added last, so that the units it may use stand before it on the command line.
    files.push_back({"A.schema", c.schema});
    // Held by pointer because a run can be neither copied nor moved, which a vector of the runs
    // themselves would need when it grows. The generator is already working when this line is
    // done.
    runs.push_back(std::make_unique<GeneratorRun>(folders.back(), files));
  }
  // Awaiting starts only after the last run has been launched. Doing both in one loop would run
  // the cases one after another.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RefusalCase& c = cases[i];
    const Result r = runs[i]->Wait();
    // Exactly 1 is asked for, not just a failure: a run stopped by the time limit gives 124 and
    // one that never started gives -1, and neither is a refusal.
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.output;
    // The exit code alone proves little, as a Python script that breaks off with an unhandled
    // error also ends with 1. The message shows that the generator recognised the fault.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    // The output folder itself must be missing, so the generator has to finish its checks before
    // it creates anything.
    EXPECT_FALSE(fs::exists(folders[i] + "/out")) << c.name << ": wrote files";
    // Removed only after the run has ended, so nothing is still reading or writing there.
    fs::remove_all(folders[i]);
  }
}

// Covers names that do not resolve, names that clash and lines that cannot be read. Clashes are
// judged without regard to letter case, so Codigo and CODIGO count as one field, also between a
// record and its ancestor.
TEST(ContractgenTest, RefusesTranscriptionFaults) {
  const std::string h = kHeader;
  const std::vector<RefusalCase> cases = {
      {"unresolved field type", h + "expect records 1 lists 0\nrecord TA\n  Itens list ListaNada\n",
       "A.schema:5: error: field TA.Itens: unresolved type name 'ListaNada'"},
      {"unresolved list element", h + "expect records 0 lists 1\nlist ListaA of TNada\n",
       "element of ListaA: unresolved type name 'TNada'"},
      {"unresolved ancestor", h + "expect records 1 lists 0\nrecord TA : TNada\n",
       "ancestor of TA: unresolved type name 'TNada'"},
      {"unresolved enumeration", h + "expect records 1 lists 0\nrecord TA\n  Cor enum TCor\n",
       "unresolved type name 'TCor'"},
      {"type of the wrong kind", h + "expect records 1 lists 1\nrecord TA\n  B record ListaA\nlist ListaA of Integer\n",
       "'ListaA' is a list, not a record"},
      {"fields equal without regard to case",
       h + "expect records 1 lists 0\nrecord TA\n  Codigo Integer\n  CODIGO text\n",
       "field CODIGO of TA equals field Codigo"},
      {"inherited field declared again unmarked",
       h + "expect records 2 lists 0\nrecord TA\n  Codigo Integer\nrecord TB : TA\n  codigo Integer\n",
       "field codigo of TB equals field Codigo of ancestor TA"},
      {"redeclared field without an ancestor field",
       h + "expect records 2 lists 0\nrecord TA\n  Codigo Integer\nrecord TB : TA\n  Nome text redeclared\n",
       "field Nome of TB is marked redeclared but no ancestor declares it"},
      {"redeclared field of another type",
       h + "expect records 2 lists 0\nrecord TA\n  Codigo Integer\nrecord TB : TA\n  Codigo text redeclared\n",
       "redeclared field Codigo of TB is text, but Integer in TA"},
      {"record count differs", h + "expect records 2 lists 0\nrecord TA\n  Codigo Integer\n",
       "unit A_Intf declares 1 records, its 'expect' line says 2"},
      {"list count differs", h + "expect records 0 lists 0\nlist ListaA of text\n",
       "unit A_Intf declares 1 lists, its 'expect' line says 0"},
      {"no expect line", h + "record TA\n  Codigo Integer\n", "no 'expect' line"},
      {"two classes of one name", h + "expect records 1 lists 1\nrecord TA\nlist ta of Integer\n",
       "list ta clashes with record TA"},
      {"accessors that clash", h + "expect records 1 lists 0\nrecord TA\n  Nome text\n  SetNome text\n",
       "accessor SetNome of field SetNome clashes with field Nome"},
      {"unknown type word", h + "expect records 1 lists 0\nrecord TA\n  Codigo Inteiro\n", "unknown type 'Inteiro'"},
      {"unknown declaration", h + "expect records 0 lists 0\nregistro TA\n", "unknown declaration 'registro'"},
      {"field outside a record", h + "expect records 0 lists 0\n  Codigo Integer\n",
       "an indented line outside a record, event sink or service"},
      {"unknown used unit", h + "uses B_Intf\nexpect records 0 lists 0\n", "unknown unit 'B_Intf' in 'uses'"},
      {"sink parameter unresolved",
       h + "expect records 0 lists 0 eventsinks 1\neventsink E {AB30E4AE-1F3B-47F3-B11F-157077BF7FBF} library L\n"
           "  event AoX\n    param P list ListaNada\n",
       "parameter P of AoX: unresolved type name 'ListaNada'"},
      {"malformed sink identifier", h + "expect records 0 lists 0\neventsink E {AB30E4AE} library L\n",
       "expected 'eventsink Name {GUID} library Library [events Count]'"},
      {"a name that two used units declare",
       h + "uses B_Intf C_Intf\nexpect records 1\nrecord TA\n  X record TX\n",
       "A.schema:6: error: field TA.X: type name 'TX' is declared by several used units (B_Intf, C_Intf)",
       {{"B.schema", "contract teste\nunit B_Intf\nexpect records 1\nrecord TX\n"},
        {"C.schema", "contract outro\nunit C_Intf\nexpect records 1\nrecord TX\n", SchemaFile::Import}}},
  };
  ExpectRefusals(cases);
}

TEST(ContractgenTest, RefusesCountsThatDifferFromTheStatedOnes) {
  const std::string h = kHeader;
  // In the first case the total of 2 lists is right, and so is the 1 record list; only the count
  // by kind reveals that the other list holds integers. In the case of the enumeration, three
  // names follow a stated 4. TB : TA counts as one derived record and its marked field C as one
  // declared again.
  const std::vector<RefusalCase> cases = {
      {"a list-kind count", h + "expect records 1 lists 2 recordlists 1 integerlists 0\nrecord TA\n"
                                "list ListaA of TA\nlist ListaN of Integer\n",
       "unit A_Intf declares 1 integerlists, its 'expect' line says 0"},
      {"a text-list count", h + "expect lists 1 textlists 0\nlist ListaT of text\n",
       "unit A_Intf declares 1 textlists, its 'expect' line says 0"},
      {"an enumeration's value count", h + "expect enums 1\nenum TCor values 4 Cor_A Cor_B Cor_C\n",
       "A.schema:4: error: enumeration TCor has 3 values, its line says 4"},
      {"a stated field count", h + "expect records 1\nrecord TA fields 3\n  X Integer\n  Y text\n",
       "A.schema:4: error: record TA declares 2 fields, its line says 3"},
      {"a derived-record count",
       h + "expect records 2 derived 2\nrecord TA\n  C Integer\nrecord TB : TA\n  C Integer redeclared\n",
       "unit A_Intf declares 1 derived, its 'expect' line says 2"},
      {"a declared-again count",
       h + "expect records 2 redeclared 0\nrecord TA\n  C Integer\nrecord TB : TA\n  C Integer redeclared\n",
       "unit A_Intf declares 1 redeclared, its 'expect' line says 0"},
  };
  ExpectRefusals(cases);
}

// Services and event sinks: what their values may be, what must be unique,
// and the counts of their declarations.
TEST(ContractgenTest, RefusesFaultsOfServicesAndEventSinks) {
  const std::string h = kHeader;
  const std::string s = "service S {4F434C13-B33A-4548-AA48-A09661BD59FC} caller TS_Proxy base TROProxy library L";
  // Built like the service line, again with an open end, so that a case can add its stated number
  // of events.
  const std::string e = "eventsink E {21E4835C-3C58-4F4C-9B6A-37E94A470E59} library L";
  // Binary data and WideString can only come back from an operation, so both are refused as
  // inputs. Identifiers are compared without regard to letter case and must be unique across
  // services and sinks together. A sink's name must be unique even between contracts, which is why
  // one case imports another contract that declares the same sink. The unknown caller base is made
  // by cutting the service line before its base and adding another.
  const std::vector<RefusalCase> cases = {
      {"an unresolved value type", h + "expect services 1\n" + s + "\n  operation Op\n    in P list ListaNada\n",
       "A.schema:6: error: value P of S.Op: unresolved type name 'ListaNada'"},
      {"binary data as an input", h + "expect services 1\n" + s + "\n  operation Op\n    in P binary\n",
       "input P of Op is binary, which an operation only reads back"},
      {"a wide text as an input", h + "expect services 1\n" + s + "\n  operation Op\n    in P WideString\n",
       "input P of Op is WideString, which an operation only reads back"},
      {"binary data as a record field", h + "expect records 1\nrecord TA\n  Dados binary\n",
       "'binary' is a value kind of service operations only"},
      {"two results", h + "expect services 1\n" + s + "\n  operation Op\n    result Integer\n    result text\n",
       "operation Op has a result already"},
      {"two operations equal without regard to case",
       h + "expect services 1\n" + s + "\n  operation Ping\n  operation PING\n",
       "operation PING of S equals operation Ping"},
      {"two values of one operation equal without regard to case",
       h + "expect services 1\n" + s + "\n  operation Op\n    in Codigo Integer\n    out codigo text\n",
       "value codigo of S.Op equals value Codigo"},
      {"a caller base of no kind known", h + "expect services 1\n" + s.substr(0, s.find(" base ")) +
                                            " base TQualquer library L\n",
       "caller base 'TQualquer' is none of"},
      {"one identifier for two services",
       h + "expect services 2\n" + s + "\nservice T {4f434c13-b33a-4548-aa48-a09661bd59fc} caller TT_Proxy base "
           "TROProxy library L\n",
       "identifier {4F434C13-B33A-4548-AA48-A09661BD59FC} of service T is also that of S"},
      {"one identifier for a service and a sink",
       h + "expect services 1 eventsinks 1\n" + s + "\neventsink F {4F434C13-B33A-4548-AA48-A09661BD59FC} library L\n",
       "identifier {4F434C13-B33A-4548-AA48-A09661BD59FC} of eventsink F is also that of S"},
      {"one sink name twice in one contract",
       h + "expect eventsinks 2\n" + e + "\neventsink e {13129CC6-A769-49B4-9B5C-711290F4C86B} library L\n",
       "eventsink e clashes with eventsink E"},
      {"one sink name in two contracts", h + "expect eventsinks 1\n" + e + "\n", "event sink name E is given twice",
       {{"C.schema",
         "contract outro\nunit C_Intf\nexpect eventsinks 1\neventsink E {13129CC6-A769-49B4-9B5C-711290F4C86B} library L\n",
         SchemaFile::Import}}},
      {"a service count", h + "expect services 2\n" + s + "\n", "unit A_Intf declares 1 services, its 'expect' line says 2"},
      {"an operation count", h + "expect services 1 operations 2\n" + s + "\n  operation Op\n",
       "unit A_Intf declares 1 operations, its 'expect' line says 2"},
      {"an out-value count", h + "expect services 1 outvalues 0\n" + s + "\n  operation Op\n    out Erro text\n",
       "unit A_Intf declares 1 outvalues, its 'expect' line says 0"},
      {"an event count", h + "expect eventsinks 1 events 2\n" + e + "\n  event AoX\n",
       "unit A_Intf declares 1 events, its 'expect' line says 2"},
      {"a service's stated operation count", h + "expect services 1\n" + s + " operations 2\n  operation Op\n",
       "A.schema:4: error: service S declares 1 operations, its line says 2"},
      {"a sink's stated event count", h + "expect eventsinks 1\n" + e + " events 19\n  event AoX\n",
       "A.schema:4: error: event sink E declares 1 events, its line says 19"},
  };
  ExpectRefusals(cases);
}

// A unit over several files: the head file A.schema names two part files,
// the first of which refers to a record of the second.
const char* const kPartHead = "contract teste\nunit A_Intf\nexpect records 2\npart p/Um.schema\npart p/Dois.schema\n";
// TA needs TB, which stands in the other file. Names can therefore be resolved only after all part
// files of the unit have been read.
const char* const kPartOne = "contract teste\nunit A_Intf\nexpect records 1\nrecord TA\n  B record TB\n";
// Each part file repeats the contract and the unit and states its own count; the head's 2 is the
// sum of the two files' 1 and 1.
const char* const kPartTwo = "contract teste\nunit A_Intf\nexpect records 1\nrecord TB\n  X Integer\n";

// Neither file goes on the command line: the generator has to find them through the part lines of
// the head file. The names must match those lines, so a case changes the text and not the name.
std::vector<SchemaFile> PartFiles(const std::string& one, const std::string& two) {
  return {{"p/Um.schema", one, SchemaFile::Written}, {"p/Dois.schema", two, SchemaFile::Written}};
}

TEST(ContractgenTest, RefusesFaultsOfAUnitOverSeveralFiles) {
  // The correct texts of both parts; a case replaces the one that is to be faulty and keeps the
  // other.
  const std::string one = kPartOne;
  const std::string two = kPartTwo;
  const std::vector<RefusalCase> cases = {
      {"a part file's record count off by one", kPartHead, "Um.schema of unit A_Intf declares 1 records, its 'expect' "
                                                           "line says 2",
       PartFiles("contract teste\nunit A_Intf\nexpect records 2\nrecord TA\n  B record TB\n", two)},
      {"the unit's total off by one",
       "contract teste\nunit A_Intf\nexpect records 3\npart p/Um.schema\npart p/Dois.schema\n",
       "unit A_Intf declares 2 records, its 'expect' line says 3", PartFiles(one, two)},
      {"a part file of another unit", kPartHead,
       "Dois.schema:2: error: a part file of unit 'B_Intf', but its head file A.schema is of unit 'A_Intf'",
       PartFiles(one, "contract teste\nunit B_Intf\nexpect records 1\nrecord TB\n")},
      {"a part file of another contract", kPartHead,
       "Dois.schema:1: error: a part file of contract 'outro', but its head file A.schema is of contract 'teste'",
       PartFiles(one, "contract outro\nunit A_Intf\nexpect records 1\nrecord TB\n")},
      {"a name that resolves in no file", kPartHead, "Um.schema:5: error: field TA.B: unresolved type name 'TNada'",
       PartFiles("contract teste\nunit A_Intf\nexpect records 1\nrecord TA\n  B record TNada\n", two)},
      {"one class in two files", kPartHead, "Dois.schema:4: error: record TA clashes with record TA",
       PartFiles(one, "contract teste\nunit A_Intf\nexpect records 1\nrecord TA\n")},
      {"a part file without its expect line", kPartHead, "Dois.schema: error: no 'expect' line",
       PartFiles(one, "contract teste\nunit A_Intf\nrecord TB\n")},
      {"a part file that is not there", kPartHead + std::string("part p/Tres.schema\n"),
       "Tres.schema: error: cannot read the schema", PartFiles(one, two)},
      {"a part file named twice", kPartHead + std::string("part p/Um.schema\n"),
       "A.schema:6: error: part file p/Um.schema is named twice", PartFiles(one, two)},
      {"uses in a part file", kPartHead, "'uses' belongs in the unit's head file",
       PartFiles("contract teste\nunit A_Intf\nuses B_Intf\nexpect records 1\nrecord TA\n  B record TB\n", two)},
      {"a part file naming part files", kPartHead, "a part file names no part files",
       PartFiles("contract teste\nunit A_Intf\nexpect records 1\npart p/Dois.schema\nrecord TA\n  B record TB\n", two)},
      {"a declaration in a head file with part files", kPartHead + std::string("record TC\n"),
       "a head file that names part files declares nothing itself", PartFiles(one, two)},
      {"two part files of one file name", kPartHead + std::string("part q/Um.schema\n"),
       "would generate one source A_Intf_Um.cpp",
       {{"p/Um.schema", one, SchemaFile::Written}, {"p/Dois.schema", two, SchemaFile::Written},
        {"q/Um.schema", "contract teste\nunit A_Intf\nexpect records 0\n", SchemaFile::Written}}},
      {"a part file outside the head file's folder",
       "contract teste\nunit A_Intf\nexpect records 0\npart ../Fora.schema\n",
       "part file ../Fora.schema lies outside the head file's folder"},
  };
  ExpectRefusals(cases);
}

// The accepted counterpart to the refusals: the same files without a fault must be generated, each
// class in the source of its own part.
TEST(ContractgenTest, AUnitOverSeveralFilesHasOneSourcePerPartFileAndOneRegistration) {
  const std::string folder = norvex::test::MakeTempFolder("contractgen");
  std::vector<SchemaFile> files = PartFiles(kPartOne, kPartTwo);
  files.push_back({"A.schema", kPartHead});
  // The two parts are only written and A.schema alone is passed, so a success also shows that the
  // generator followed the part lines.
  const Result r = RunGenerator(folder, files);
  // Fatal, because without a successful run there are no sources to look into.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // A missing file yields an empty text, in which the searches for something absent would succeed.
  // The check inside reports it; it cannot be a fatal one, since the function returns a value.
  const auto read = [&](const char* name) {
    std::ifstream in(folder + "/out/" + name);
    EXPECT_TRUE(in.good()) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string head = read("A_Intf.cpp");
  const std::string one = read("A_Intf_Um.cpp");
  const std::string two = read("A_Intf_Dois.cpp");
  // The searched text ends with an opening brace, so it matches the definition only. The calls in
  // the registration, where a bracket and a semicolon follow, are not taken for it.
  EXPECT_NE(one.find("TA::StaticClass() {"), std::string::npos);
  EXPECT_EQ(one.find("TB::StaticClass() {"), std::string::npos);
  EXPECT_NE(two.find("TB::StaticClass() {"), std::string::npos);
  // The head's source registers TA but must not define it as well, or the program would have two
  // definitions of one function.
  EXPECT_EQ(head.find("TA::StaticClass() {"), std::string::npos);
  // One registration for the whole unit, in the order of the part files.
  const std::size_t a = head.find("RegisterROClass(::norvex::contracts::teste::TA::StaticClass());");
  const std::size_t b = head.find("RegisterROClass(::norvex::contracts::teste::TB::StaticClass());");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // Um is named before Dois in the head file, so TA must be registered before TB. The order of the
  // part lines is thus the order of registration.
  EXPECT_LT(a, b);
  // A registration left in a part's source would register the class a second time.
  EXPECT_EQ(one.find("RegisterROClass"), std::string::npos);
  // The part files share a single header named after the unit, so TB is found there although it
  // comes from the second part.
  EXPECT_NE(read("A_Intf.h").find("class TB : public ::norvex::contracts::TROComplexType"), std::string::npos);
  fs::remove_all(folder);
}

// Both units belong to one contract and are given in one run, yet A may refer to TB only if its
// uses line names B_Intf.
TEST(ContractgenTest, TypesOfAnotherUnitNeedItsUsesLine) {
  const std::string b = "contract teste\nunit B_Intf\nexpect records 1 lists 0\nrecord TB\n  X Integer\n";
  const std::string a = std::string(kHeader) + "expect records 1 lists 0\nrecord TA\n  B record TB\n";
  const std::string folder = norvex::test::MakeTempFolder("contractgen");
  // B.schema comes first and is correct, so the only reason for the refusal is the missing uses
  // line in A.
  Result r = RunGenerator(folder, {{"B.schema", b}, {"A.schema", a}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("field TA.B: unresolved type name 'TB'"), std::string::npos) << r.output;

  // The same unit with just the uses line added, to show that nothing else stood in the way.
  const std::string withUses = std::string(kHeader) + "uses B_Intf\nexpect records 1 lists 0\nrecord TA\n  B record TB\n";
  // The folder is used again: the schema files are written anew over the old ones.
  r = RunGenerator(folder, {{"B.schema", b}, {"A.schema", withUses}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Each unit gives a header and a source, and the contract as a whole gives one more pair.
  for (const char* file : {"A_Intf.h", "A_Intf.cpp", "B_Intf.h", "B_Intf.cpp", "Contract.h", "Contract.cpp"})
    EXPECT_TRUE(fs::exists(folder + "/out/" + file)) << file;
  fs::remove_all(folder);
}

// A name that the unit declares itself hides the same name of a used unit. There is no ambiguity
// then, unlike a name found in two used units and not in the unit itself, which is refused.
TEST(ContractgenTest, TheUnitsOwnNamesComeBeforeThoseOfTheUnitsItUses) {
  // Declares TX, which A declares too, and TY, which A lacks, so one name tests the precedence and
  // the other the look-up in the used unit.
  const std::string c = "contract outro\nunit C_Intf\nexpect records 2\nrecord TX\nrecord TY\n";
  const std::string a = std::string(kHeader) +
                        "uses C_Intf\nexpect records 2\nrecord TX\nrecord TA\n  X record TX\n  Y record TY\n";
  const std::string folder = norvex::test::MakeTempFolder("contractgen");
  // C belongs to another contract and is given as an import, and A can still name it in its uses
  // line.
  const Result r = RunGenerator(folder, {{"C.schema", c, SchemaFile::Import}, {"A.schema", a}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::ifstream in(folder + "/out/A_Intf.h");
  const std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The full namespace in the generated accessor shows which of the two was chosen: TX comes from
  // teste, A's own contract, although outro has one as well. TY in the next check exists only in
  // outro and must be taken from there.
  EXPECT_NE(header.find("::norvex::contracts::teste::TX* GetX();"), std::string::npos) << header;
  EXPECT_NE(header.find("::norvex::contracts::outro::TY* GetY();"), std::string::npos) << header;
  fs::remove_all(folder);
}

}  // namespace
