// zelmat-demo: a short tour of what ZELMatToolBox offers a materials module.
//
// It plays a small materials module that applies materials to the part tree
// of a bicycle, instrumented the way a real module would be:
//   - code points and frames around the interesting functions, among them a
//     recursive walk of the tree (so frames nest in frames of their own code
//     point) and a refresh called several times in a row;
//   - a ZELMatPerformanceTracker subscribed to one of the two frame topics,
//     which prints a readable statistic for every frame and writes JSON
//     records (code points, frames, their hierarchy, statistics);
//   - trace lines on a few channels with indentation guards, shown when the
//     environment switches the channels on (ZELMatTrace=ALL);
//   - the PLM path services on a sample bicycle product built with the host
//     stand-in: unified paths of picked objects, their ranking, a path
//     completed from the root and an object in context dumped, each step in a
//     frame, so the report shows what the path services cost.
//
//   zelmat-demo                          accurate topic, everything on stdout
//   zelmat-demo --json=run.jsonl         JSON records into run.jsonl
//   zelmat-demo --trace-events=run.trace.json   a timeline for Perfetto's UI
//   ZELMatTrace=ALL zelmat-demo --topic=immediate
//   zelmat-demo --crash                  dies of SIGSEGV inside its frames,
//                                        after the crash report
//
// Each part of the tour is a function listed in kSections; a new part of the
// library joins the tour as one more function there.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FLPMDump.h"
#include "ZELMatCodePoint.h"
#include "ZELMatCrashReport.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPathManager.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTrace.h"
#include "ZELMatTraceEventWriter.h"
#include "ZELMatUnifiedPath.h"
#include "ZELSampleBicycle.h"

namespace {

constexpr std::string_view kProgram = "zelmat-demo";

// The file name of the code points. A module usually passes __FILE__; the
// demo keeps its report free of the build machine's directories.
constexpr const char* kSourceFile = "demo/ZELMatDemo.cpp";

constexpr std::string_view kUsage =
    "Usage: zelmat-demo [--topic=accurate|immediate] [--json=FILE] [--trace-events=FILE] [--crash] [--help]\n"
    "\n"
    "Plays a materials module that applies materials to the part tree of a\n"
    "bicycle, with every interesting function measured by a frame, and shows\n"
    "what a performance tracker reports about it.\n"
    "\n"
    "Options:\n"
    "  --topic=accurate   subscribe the tracker to the accurate frame topic\n"
    "                     (the default): durations include the instrumentation's\n"
    "                     own work, the reporting of the previous frame among it,\n"
    "                     and each frame's closing is reported at the next frame\n"
    "                     event\n"
    "  --topic=immediate  subscribe it to the immediate topic: every event is\n"
    "                     reported at once\n"
    "  --json=FILE        write the JSON records (one per line) to FILE instead\n"
    "                     of standard output\n"
    "  --trace-events=FILE  also write the run as a timeline in the Trace Event\n"
    "                     Format, to open in https://ui.perfetto.dev or\n"
    "                     chrome://tracing\n"
    "  --crash            install the crash report, then crash (a write through a\n"
    "                     null pointer) while applying the fork's material: the\n"
    "                     report on standard error lists the open frames, and\n"
    "                     the demo dies of SIGSEGV\n"
    "  --help             show this text\n"
    "\n"
    "The readable report (\"Recurrence depth: N\" and one statistic per frame)\n"
    "always goes to standard output. Trace lines appear when the environment\n"
    "switches channels on, for example ZELMatTrace=ALL (ZELMatTrace_lvl and\n"
    "ZELMatTrace_out choose the lowest level and a trace file).\n";

struct Options {
  bool accurate = true;
  std::string jsonPath;         // empty: standard output
  std::string traceEventsPath;  // empty: no timeline
  bool crash = false;
  bool help = false;
};

// Parses the command line; on a bad argument writes why to standard error and
// returns false.
bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--crash") {
      options.crash = true;
    } else if (argument == "--topic=accurate") {
      options.accurate = true;
    } else if (argument == "--topic=immediate") {
      options.accurate = false;
    } else if (argument.rfind("--topic=", 0) == 0) {
      std::cerr << kProgram << ": unknown topic '" << argument.substr(8) << "' (expected accurate or immediate)\n";
      return false;
    } else if (argument.rfind("--json=", 0) == 0) {
      options.jsonPath = argument.substr(7);
      if (options.jsonPath.empty()) {
        std::cerr << kProgram << ": --json needs a file name (--json=FILE)\n";
        return false;
      }
    } else if (argument.rfind("--trace-events=", 0) == 0) {
      options.traceEventsPath = argument.substr(15);
      if (options.traceEventsPath.empty()) {
        std::cerr << kProgram << ": --trace-events needs a file name (--trace-events=FILE)\n";
        return false;
      }
    } else {
      std::cerr << kProgram << ": unknown option '" << argument << "'\n";
      return false;
    }
  }
  return true;
}

// --- the workload: a part tree and the materials applied to it ------------

struct Part {
  std::string name;
  std::string material;  // empty: inherits the material of its parent
  std::vector<Part> children;
};

Part bicycle() {
  return Part{
      "Bicycle",
      "Steel",
      {Part{"Frame", "Aluminium", {Part{"Top tube", "", {}}, Part{"Fork", "Carbon", {}}}},
       Part{"Front wheel", "", {Part{"Rim", "Aluminium", {}}, Part{"Spokes", "", {}}}}, Part{"Saddle", "Leather", {}}}};
}

// Something for the frames to measure: a stand-in for tessellating a part
// and evaluating its material's appearance.
std::uint64_t evaluateAppearance(const std::string& part, const std::string& material) {
  const std::string key = part + material;
  std::uint64_t hash = 1469598103934665603ULL;
  for (int round = 0; round < 2000; ++round)
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return hash;
}

// Set by --crash: the walk of the part tree crashes at the fork.
bool g_crashAtFork = false;
volatile std::uintptr_t g_nowhere = 0;

// A write through a null pointer the compiler cannot see, past the
// undefined behaviour sanitizer, so that the process faults for real.
__attribute__((no_sanitize("undefined"))) void crashNow() { *reinterpret_cast<volatile int*>(g_nowhere) = 1; }

// Applies `inherited` (or the part's own material) to the part and, one
// frame deeper each time, to its children: the frames of this code point
// nest in each other, which the report shows as recurrence depths.
std::uint64_t applyToPart(const Part& part, const std::string& inherited) {
  static ZELMatCodePoint here(kSourceFile, __LINE__, __func__);
  ZELMatFrame frame(here);
  mat_apply::IndentScopeGuard scope("applyToPart");

  const std::string& material = part.material.empty() ? inherited : part.material;
  mat_apply::info << part.name << " <- " << material << std::endl;
  if (part.material.empty()) mat_apply::warning << part.name << " has no material of its own" << std::endl;

  if (g_crashAtFork && part.name == "Fork") crashNow();
  std::uint64_t appearance = evaluateAppearance(part.name, material);
  mat_apply::verbose << "appearance of " << part.name << " evaluated" << std::endl;
  for (const Part& child : part.children) appearance ^= applyToPart(child, material);
  return appearance;
}

// One refresh of the viewer after a change; called several times in a row,
// so its frames get call numbers 1, 2, 3 at depth 0.
void refreshViewer(int pass) {
  static ZELMatCodePoint here(kSourceFile, __LINE__, __func__);
  ZELMatFrame frame(here);
  mat_visu::info << "refresh pass " << pass << std::endl;
  (void)evaluateAppearance("viewer", std::to_string(pass));
}

// --- the sections of the tour ------------------------------------------------

void applyMaterialsSection() {
  static ZELMatCodePoint here(kSourceFile, __LINE__, __func__);
  ZELMatFrame frame(here);
  mat_command::IndentScopeGuard scope("Apply materials", 1);

  const Part tree = bicycle();
  const std::uint64_t appearance = applyToPart(tree, tree.material);
  mat_cache::info << "appearance key " << std::hex << appearance << std::dec << " stored" << std::endl;

  for (int pass = 1; pass <= 3; ++pass) refreshViewer(pass);
}

// --- the path services on a sample product ----------------------------------

// The one code point of parseSelection. A static inside the template would
// give each instantiation a code point of its own for the same place, and the
// report two rows of "parseSelection" with call numbers counted apart.
ZELMatCodePoint& parseSelectionCodePoint() {
  static ZELMatCodePoint here(kSourceFile, __LINE__, "parseSelection");
  return here;
}

// Parses one selection into a unified path; called once per selection, so its
// frames show call numbers 1, 2, 3.
template <class Selection>
ZELMatErrorMonad<ZELMatUnifiedPath> parseSelection(const char* what, const Selection& selection) {
  ZELMatFrame frame(parseSelectionCodePoint());
  ZELMatErrorMonad<ZELMatUnifiedPath> parsed = ZELMatUnifiedPath::Parse(selection);
  parsed.match(
      [&](const ZELMatUnifiedPath& path) { std::cout << "  " << what << ": " << path << "\n"; },
      [&](const ZELMatError& error) { std::cout << "  " << what << ": " << error.message.ConvertToChar() << "\n"; });
  return parsed;
}

void pathServicesSection() {
  static ZELMatCodePoint here(kSourceFile, __LINE__, __func__);
  ZELMatFrame frame(here);
  mat_model::IndentScopeGuard scope("Path services", 1);

  ZELSampleBicycle p;  // Bike > Drivetrain > Gearbox > Shaft, a pad with a face on the shaft
  ZELProductBuilder& b = p.b;
  ZELPathElement* pickedFace = b.PathTo(p.shaftRepOcc, {p.pad, p.face});
  PLMIOmbVirtualObjectDescriptor* pickedFeature =
      b.Descriptor(b.ObjectInContext({p.drivetrain1, p.gearbox1, p.shaft1}, p.shaftRep1, p.pad));
  ZELPathElement* pickedPart = b.PathTo(p.shaftOcc);

  std::cout << "Unified paths of three picked objects:\n";
  const auto face = parseSelection("a face", *pickedFace);
  const auto feature = parseSelection("a feature", *pickedFeature);
  const auto part = parseSelection("an instance", *pickedPart);
  if (!face.isValue() || !feature.isValue() || !part.isValue()) return;

  {
    static ZELMatCodePoint rank(kSourceFile, __LINE__, "rankPaths");
    ZELMatFrame rankFrame(rank);
    const ZELMatUnifiedPath& x = face.value();
    const bool coreIsFeature = &x.GetCorePrioPath(feature.value(), part.value()) == &feature.value();
    const bool coveIsFeature = &x.GetCovePrioPath(feature.value(), part.value()) == &feature.value();
    std::cout << "\nRanked against the face's path: the core rule prefers "
              << (coreIsFeature ? "the feature" : "the instance") << " (it reaches deeper), the cove rule "
              << (coveIsFeature ? "the feature" : "the instance") << " (it stops higher).\n";
    std::cout << "The instance's path is " << (part.value().IsSubPathOf(x) ? "" : "not ")
              << "a sub-path of the face's; the face's path is " << (x.IsDesign() ? "" : "not ") << "design data.\n";
  }
  {
    static ZELMatCodePoint complete(kSourceFile, __LINE__, "completePathElem");
    ZELMatFrame completeFrame(complete);
    ZELPathElement* partial = b.Path({p.shaft1, p.shaftRef});  // the shaft seen from its gearbox
    ZELPathElement* completed = nullptr;
    const HRESULT rc = ZELMatPathManager::CompletePathElem(ZELIPLMNavOccurrence_var(p.gearboxOcc), partial, completed);
    std::cout << "\nThe shaft, seen from its gearbox, completed from the root (result " << rc << "):\n"
              << FLPMDump<ZELPathElement>(completed);
    mat_model::info << FLPMDump<ZELPathElement>(completed);
    if (completed) completed->Release();
  }
  {
    static ZELMatCodePoint dump(kSourceFile, __LINE__, "dumpObjectInContext");
    ZELMatFrame dumpFrame(dump);
    const ZELMatCBURef<ZELOmbObjectInContext> coic = face.value().GetCoic();
    std::cout << "\nThe face's path turned back into an object in context:\n"
              << FLPMDump<ZELOmbObjectInContext>(coic.get()) << "\n";
  }
}

struct Section {
  const char* title;
  void (*run)();
};

// The tour, in order.
constexpr Section kSections[] = {
    {"Applying materials to the part tree", applyMaterialsSection},
    {"PLM path services on a sample product", pathServicesSection},
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::cerr << "Try '" << kProgram << " --help' for the options.\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }

  if (options.crash) {
    const ZELMatErrorMonad<ZELMatUnit> installed = mat::diagnostics::installCrashReport();
    if (!installed.isValue()) {
      std::cerr << kProgram << ": " << installed.error().message.ConvertToChar() << "\n";
      return 1;
    }
    g_crashAtFork = true;
  }

  std::ofstream jsonFile;
  if (!options.jsonPath.empty()) {
    jsonFile.open(options.jsonPath, std::ios::out | std::ios::trunc);
    if (!jsonFile) {
      std::cerr << kProgram << ": cannot write the JSON records to '" << options.jsonPath << "'\n";
      return 1;
    }
  }

  std::ofstream traceEventsFile;
  if (!options.traceEventsPath.empty()) {
    traceEventsFile.open(options.traceEventsPath, std::ios::out | std::ios::trunc);
    if (!traceEventsFile) {
      std::cerr << kProgram << ": cannot write the timeline to '" << options.traceEventsPath << "'\n";
      return 1;
    }
  }

  std::cout << "ZELMatToolBox demo: performance tracker on the " << (options.accurate ? "accurate" : "immediate")
            << " frame topic, JSON records to "
            << (options.jsonPath.empty() ? std::string("standard output") : options.jsonPath) << "\n\n";

  {
    // Subscribed before the first frame, so it sees every frame from its
    // opening on.
    ZELMatPerformanceTracker tracker(options.jsonPath.empty() ? &std::cout : &jsonFile);
    using FrameTopic = ZELMatTopic<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>;
    FrameTopic& topic = options.accurate ? static_cast<FrameTopic&>(mat::frame::getAccurateTopic())
                                         : static_cast<FrameTopic&>(mat::frame::getImmediateTopic());
    tracker.subscribeTo(topic);
    std::unique_ptr<ZELMatTraceEventWriter> timeline;
    if (traceEventsFile.is_open()) {
      timeline = std::make_unique<ZELMatTraceEventWriter>(traceEventsFile);
      timeline->subscribeTo(topic);
    }

    for (const Section& section : kSections) {
      std::cout << "== " << section.title << " ==\n\n";
      section.run();
      // The accurate topic holds back the CloseFrame of the section's root
      // frame until the next frame event; released here, the section's last
      // report comes before the next heading, and the run's last frame is
      // reported at all. Nothing is held back on the immediate topic.
      mat::frame::releaseHeldBackEvent();
    }
    if (timeline) timeline->finish();
  }

  jsonFile.close();
  if (!options.jsonPath.empty() && !jsonFile) {
    std::cerr << kProgram << ": writing '" << options.jsonPath << "' failed\n";
    return 1;
  }
  traceEventsFile.close();
  if (!options.traceEventsPath.empty() && !traceEventsFile) {
    std::cerr << kProgram << ": writing '" << options.traceEventsPath << "' failed\n";
    return 1;
  }
  std::cout << "Done.";
  if (!options.jsonPath.empty()) std::cout << " The JSON records are in " << options.jsonPath << ".";
  if (!options.traceEventsPath.empty())
    std::cout << " The timeline is in " << options.traceEventsPath << " (open it in https://ui.perfetto.dev).";
  std::cout << std::endl;
  // A report that did not reach its reader (a full disk, a closed pipe) is a
  // failed run, not a successful one.
  if (!std::cout) {
    std::cerr << kProgram << ": cannot write the report to standard output\n";
    return 1;
  }
  return 0;
}
