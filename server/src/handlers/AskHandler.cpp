#include <chrono>

#include "DiskSpace.h"
#include "Metrics.h"
#include "RequestLog.h"
#include "UtcClock.h"
#include "db/Database.h"
#include "engines/AnswerEngine.h"
#include "handlers/AskInput.h"
#include "handlers/Handlers.h"
#include "handlers/Replies.h"
#include "store/Companies.h"
#include "store/DeviceRecords.h"
#include "store/History.h"
#include "store/Images.h"
#include "store/Machines.h"
#include "store/Sessions.h"

namespace tarvex::server {

namespace {

constexpr const char* EngineDown = "The answer service is not available right now. Please try again in a moment.";
constexpr const char* DiskFull =
    "The service's disk is nearly full and takes no new photos for now. Please ask without a photo or try later.";
constexpr const char* SessionsFull =
    "Your company's open sessions hold as many photos as the service keeps. End finished sessions, or ask without "
    "a photo.";
constexpr const char* HistoryFull =
    "Machine history is full: this exchange was saved without its image. Ask your administrator to free space.";

// The session's context and, when the exchange is to be saved, the machine
// and what it had before that the question may recall.
struct Prepared {
    SessionContext context;
    std::optional<Machine> historyMachine;
    std::vector<RecalledExchange> recalled;
    std::int64_t unsavedImageBytes = 0;  // of the company's sessions, when a photo came
};

// How far back in the machine's history a question looks, and how many of
// the exchanges there that share its words (newest first) the engine weighs.
constexpr int RecallWindow = 500;
constexpr int RecallCandidates = 20;

std::vector<RecalledExchange> Recall(Connection& db, const Company& company, const AskInput& input,
                                     const Machine& machine, const std::vector<std::string>& words) {
    if (words.empty()) return {};
    return RecallFromHistory(db, company.id, machine.id, input.sessionId, words, RecallWindow, RecallCandidates);
}

// A question with a new photo recalls later, once the photo is read (see
// RecallWithPhoto); one without, here.
Prepared Prepare(Services& services, const Company& company, const AskInput& input) {
    // A question with its own image never needs the earlier one.
    bool withLastImage = !input.photo && services.engine.LooksAtEarlierImages();
    bool saving = company.history && input.historyMachineId;
    std::vector<std::string> recallWords =
        saving && !input.photo ? services.engine.RecallWords(input.text, std::nullopt) : std::vector<std::string>{};
    return services.db.Read([&](Connection& db) {
        Prepared prepared{LoadSession(db, company.id, input.sessionId, withLastImage), std::nullopt, {}};
        if (input.photo) prepared.unsavedImageBytes = SessionImageBytes(db, company.id);
        // Another company's machine is not found here, so nothing is saved to it.
        if (saving) prepared.historyMachine = FindMachine(db, company.id, *input.historyMachineId);
        if (prepared.historyMachine) prepared.recalled = Recall(db, company, input, *prepared.historyMachine, recallWords);
        return prepared;
    });
}

// A code read from the photo (a display's fault, typed by nobody) finds that
// code's earlier exchanges on the machine as a typed one does; the reading
// goes on to the engine, which does not read the photo again. Read outside
// any transaction: it takes a while.
std::optional<PhotoText> RecallWithPhoto(Services& services, const Company& company, const AskInput& input,
                                         Prepared& prepared) {
    if (!input.photo || !prepared.historyMachine) return std::nullopt;
    std::optional<PhotoText> read = services.engine.ReadImage(*input.photo);
    std::vector<std::string> words = services.engine.RecallWords(input.text, read);
    prepared.recalled =
        services.db.Read([&](Connection& db) { return Recall(db, company, input, *prepared.historyMachine, words); });
    return read;
}

// A refusal of a new photo that the disk or the company's share of it
// cannot take; the question is not asked.
std::optional<HttpResponse> NoRoomForPhoto(Services& services, const AskInput& input, const Prepared& prepared) {
    if (!input.photo) return std::nullopt;
    HttpResponse response;
    if (auto low = DiskBelowFloor(*services.runtime->Now())) {
        services.log.NoteRarely("new photos refused: " + *low, services.clock.NowSeconds());
        SendRefusal(response, 503, DiskFull, Reason::StorageUnavailable);
        response.headers.Add("Retry-After", "60");
        return response;
    }
    auto bytes = static_cast<std::int64_t>(input.photo->size());
    if (prepared.unsavedImageBytes + bytes > services.runtime->Now()->unsavedImageBytes) {
        SendRefusal(response, 507, SessionsFull, Reason::NoRoom);
        return response;
    }
    return std::nullopt;
}

// The photo moves into the question when the engine looks at images: one
// copy of a photo is held for the whole ask.
Question BuildQuestion(Store& db, AskInput& input, Prepared& prepared, bool withImage) {
    Question question;
    question.text = input.text;
    question.earlier = std::move(prepared.context.earlier);
    question.imageIsNew = input.photo.has_value();
    if (withImage && input.photo) {
        question.image = std::move(*input.photo);
    } else if (withImage && prepared.context.lastImage) {
        question.image = db.ImageBytes(*prepared.context.lastImage);
    }
    question.machineName = prepared.historyMachine ? prepared.historyMachine->name : input.machineName;
    question.recalled = std::move(prepared.recalled);
    return question;
}

struct Kept {
    bool historySaved = false;
    bool imageLeftOut = false;  // the company's history is over its quota
};

// The image goes into history only while the company's images stay within
// the quota; the exchange itself is always saved.
std::optional<StoredImage> ImageWithinQuota(Connection& db, const Services& services, const Company& company,
                                            const std::optional<StoredImage>& photo, Kept& kept) {
    if (!photo) return std::nullopt;
    if (HistoryImageBytes(db, company.id) + photo->bytes <= services.runtime->Now()->historyQuotaBytes) return photo;
    kept.imageLeftOut = true;
    return std::nullopt;
}

// The session no longer holds the photo it held when the ask was prepared
// (it ended, or another ask brought a new one): the photo is stored anew.
struct ImageGone {};

// Keeps the exchange for the session, saves it to the machine when asked,
// and counts it; all or nothing. A photo is written before the transaction,
// which then holds only a reference to it. The same photo as the session's
// last one is not written again, and one that a concurrent ask of the
// session stored meanwhile is kept once: the staged copy goes.
Kept Keep(Services& services, const Company& company, const AskInput& input, const std::string* newPhoto,
          const Prepared& prepared, const Answer& answer) {
    Exchange exchange{input.text.empty() ? "(photo)" : input.text, answer.reply};
    std::int64_t now = services.clock.NowSeconds();
    std::string hash = newPhoto ? ImageFingerprint(*newPhoto) : std::string();
    bool held = newPhoto && prepared.context.image && prepared.context.imageHash == hash;
    while (true) {
        std::optional<StagedImage> staged;
        if (newPhoto && !held) staged = services.db.StageImage(*newPhoto, hash);
        bool stagedKept = false;
        try {
            Kept result = services.db.InTransaction([&](Connection& db) {
                Kept kept;
                std::optional<StoredImage> photo;
                if (newPhoto) photo = LastImageWithHash(db, company.id, input.sessionId, hash);
                stagedKept = newPhoto && !photo;
                if (stagedKept) {
                    if (!staged) throw ImageGone{};
                    photo = AddSessionImage(db, company.id, input.sessionId, *staged);
                }
                RecordExchange(db, company.id, input.sessionId, exchange, photo, now);
                kept.historySaved = prepared.historyMachine && FindMachine(db, company.id, prepared.historyMachine->id);
                if (kept.historySaved) {
                    auto image = ImageWithinQuota(db, services, company, photo, kept);
                    SaveToHistory(db, prepared.historyMachine->id, input.sessionId, exchange, image, now);
                }
                CountQuestion(db, company.id, input.deviceId, answer.engineUnits, now);
                return kept;
            });
            if (staged && !stagedKept) services.db.UnstageImage(*staged);
            return result;
        } catch (const ImageGone&) {
            held = false;
        } catch (...) {
            if (staged) services.db.UnstageImage(*staged);
            throw;
        }
    }
}

// The engine's warning, else the company's, and a word on an image left out.
std::string Warning(const std::string& warning, const Kept& kept) {
    if (!kept.imageLeftOut) return warning;
    return warning.empty() ? HistoryFull : warning + " " + HistoryFull;
}

nlohmann::json MarksJson(const std::vector<Mark>& marks) {
    nlohmann::json list = nlohmann::json::array();
    for (const Mark& mark : marks) list.push_back({{"x", mark.x}, {"y", mark.y}, {"label", mark.label}});
    return list;
}

}  // namespace

void HandleAsk(Services& services, const HttpRequest& request, Form& form, HttpResponse& response,
               const Company& company) {
    CheckedAsk checked = ReadAskInput(request, form, *services.runtime->Now());
    if (const auto& refusal = checked.refusal)
        return SendRefusal(response, refusal->status, refusal->text, refusal->reason);
    AskInput& input = checked.input;

    Prepared prepared = Prepare(services, company, input);
    if (auto refusal = NoRoomForPhoto(services, input, prepared)) {
        response = std::move(*refusal);
        return;
    }
    std::optional<PhotoText> photoText = RecallWithPhoto(services, company, input, prepared);
    bool withImage = services.engine.LooksAtImages();
    Question question = BuildQuestion(services.db, input, prepared, withImage);
    question.imageText = std::move(photoText);
    // Where the photo is now, when one came: the question may have taken it.
    std::string* newPhoto = !question.imageIsNew ? nullptr : withImage ? &question.image : &*input.photo;
    // However the ask ends from here, the photo goes back to the form: the
    // server reuses its room for a later upload.
    struct PhotoBack {
        Form& form;
        std::string* photo;
        ~PhotoBack() {
            if (photo) ReturnPhoto(form, std::move(*photo));
        }
    } photoBack{form, newPhoto};
    std::string failure;
    // The engine runs with no lock held: a slow answer holds up no one else.
    const auto asked = std::chrono::steady_clock::now();
    auto answer = services.engine.Ask(question, failure);
    services.metrics.EngineAnswer(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    if (!answer) {
        services.metrics.EngineFailure(failure.find("timed out") != std::string::npos ||
                                       failure.find("timeout") != std::string::npos ||
                                       failure.find("Timeout") != std::string::npos);
        services.log.Note("answer engine failed: " + failure, Priority::Warning);
        return SendRefusal(response, 502, EngineDown, Reason::EngineUnavailable);
    }
    if (!answer->note.empty()) services.log.Note(answer->note, Priority::Notice);
    Kept kept = Keep(services, company, input, newPhoto, prepared, *answer);
    SendJson(response, 200,
             {{"reply", answer->reply},
              {"marks", MarksJson(answer->marks)},
              {"warning", Warning(answer->warning.empty() ? company.warning : answer->warning, kept)},
              {"historySaved", kept.historySaved}});
}

}  // namespace tarvex::server
