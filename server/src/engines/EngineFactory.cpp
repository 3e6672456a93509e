/*
 * Builds the engine that answers questions from the server's options: the offline guide with its
 * photo reader, or a client for a model service, in either case wrapped in a SafetyGate. The guide
 * is parsed first, because the gate needs it whichever engine is chosen.
 */
#include "engines/EngineFactory.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "Metrics.h"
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
    // An empty file fails here, since getline gets nothing; a file whose first line is blank gets
    // as far as the check on key. Lines after the first are ignored.
    if (!file || !std::getline(file, line)) throw std::runtime_error("cannot read the engine key file " + path);
    std::string key = TrimText(line);
    if (key.empty()) throw std::runtime_error("the engine key file " + path + " is empty");
    return key;
}

std::unique_ptr<PhotoReader> Reader(const ServerOptions& options, Metrics* metrics) {
    PhotoReader::Settings settings;
    settings.recognizers = options.photoReaders;
    settings.wait = std::chrono::milliseconds(std::llround(options.photoWaitSeconds * 1000));
    settings.mostPixels = options.photoPixels;
    // The callback keeps the bare pointer, so metrics must outlive the reader.
    if (metrics) settings.waited = [metrics](double seconds, bool read) { metrics->PhotoWait(seconds, read); };
    return std::make_unique<PhotoReader>(std::move(settings));
}

std::unique_ptr<AnswerEngine> Unguarded(const ServerOptions& options, const Guide& guide, Metrics* metrics) {
    if (options.engine == EngineKind::Offline) return std::make_unique<OfflineEngine>(guide, Reader(options, metrics));
    // Opened just to fail early with a clear message; the engine gets the path, not the contents.
    if (!options.engineCaFile.empty() && !std::ifstream(options.engineCaFile))
        throw std::runtime_error("cannot read the engine CA file " + options.engineCaFile);
    OpenAiSettings settings{options.engineUrl, ReadKeyFile(options.engineKeyFile), options.engineModel,
                            options.engineTimeoutSeconds, options.engineCaFile};
    try {
        return std::make_unique<OpenAiEngine>(std::move(settings));
    } catch (const std::invalid_argument& e) {
        // invalid_argument is not a runtime_error, so it is rethrown as the type MakeEngine
        // promises.
        throw std::runtime_error(e.what());
    }
}

}  // namespace

std::unique_ptr<AnswerEngine> MakeEngine(const ServerOptions& options, Metrics* metrics) {
    Guide guide = BuiltInGuide();
    return std::make_unique<SafetyGate>(guide, Unguarded(options, guide, metrics));
}

}  // namespace tarvex::server
