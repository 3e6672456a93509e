#include "engines/EngineFactory.h"

#include <fstream>
#include <stdexcept>

#include "Options.h"
#include "Text.h"
#include "engines/OfflineEngine.h"
#include "engines/OpenAiEngine.h"
#include "safety/SafetyGate.h"

namespace tarvex::server {

namespace {

std::string ReadKeyFile(const std::string& path) {
    if (path.empty()) return "";
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) throw std::runtime_error("cannot read the engine key file " + path);
    std::string key = TrimText(line);
    if (key.empty()) throw std::runtime_error("the engine key file " + path + " is empty");
    return key;
}

std::unique_ptr<AnswerEngine> Unguarded(const ServerOptions& options, const Guide& guide) {
    if (options.engine == EngineKind::Offline) return std::make_unique<OfflineEngine>(guide);
    if (!options.engineCaFile.empty() && !std::ifstream(options.engineCaFile))
        throw std::runtime_error("cannot read the engine CA file " + options.engineCaFile);
    OpenAiSettings settings{options.engineUrl, ReadKeyFile(options.engineKeyFile), options.engineModel,
                            options.engineTimeoutSeconds, options.engineCaFile};
    try {
        return std::make_unique<OpenAiEngine>(std::move(settings));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace

std::unique_ptr<AnswerEngine> MakeEngine(const ServerOptions& options) {
    Guide guide = BuiltInGuide();
    return std::make_unique<SafetyGate>(guide, Unguarded(options, guide));
}

}  // namespace tarvex::server
