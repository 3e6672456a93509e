#include "safety/SafetyGate.h"

#include <algorithm>

#include "Text.h"

namespace tarvex::server {

SafetyGate::SafetyGate(const Guide& data, std::unique_ptr<AnswerEngine> engine)
    : model(data), unsafeStep(data.unsafeStep), engine(std::move(engine)) {}

SafetyGate::~SafetyGate() = default;

namespace {

std::string Quoted(const std::vector<std::string>& titles) {
    std::string text;
    for (const std::string& title : titles) text.append(text.empty() ? "" : ", ").append("\"" + title + "\"");
    return text;
}

}  // namespace

void SafetyGate::CheckOnTheWayOut(Answer& answer) {
    std::vector<std::string_view> sentences = SentencesOf(answer.reply);
    std::vector<const SafetyEntry*> flagged;
    std::vector<std::string> said;
    for (std::string_view sentence : sentences) {
        flagged.push_back(model.Refusal(sentence));
        said.emplace_back(TrimText(sentence));
    }
    std::string reviewed;
    std::optional<std::vector<bool>> verdicts;
    if (engine->Reviews()) {
        std::string failure;
        verdicts = engine->Review(said, answer.engineUnits, failure);
        if (verdicts && verdicts->size() != said.size()) {
            verdicts.reset();
            failure = "the review gave a verdict for another number of sentences";
        }
        reviewed = verdicts ? "; the engine's review passed"
                            : "; the engine's review failed (" + failure +
                                  "): sentences the hazard model flagged count as unsafe, the rest as safe";
    }
    std::string reply;
    std::vector<std::string> titles;
    bool changed = false;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        bool unsafe = flagged[i] || (verdicts && (*verdicts)[i]);
        if (!unsafe) {
            reply.append(sentences[i]);
            continue;
        }
        changed = true;
        std::string title = flagged[i] ? flagged[i]->title : "found unsafe by the engine's review";
        // Each refusal is said once, however many sentences called for it.
        if (std::find(titles.begin(), titles.end(), title) != titles.end()) continue;
        titles.push_back(title);
        if (!reply.empty() && reply.back() != ' ') reply += ' ';
        reply.append(flagged[i] ? flagged[i]->say : unsafeStep).append(" ");
    }
    if (changed) {
        while (!reply.empty() && reply.back() == ' ') reply.pop_back();
        answer.reply = reply;
        // A mark may point at what the unsafe step was about (the terminals to link).
        answer.marks.clear();
        answer.note =
            "safety gate replaced an engine answer's unsafe sentences with the refusal " + Quoted(titles) + reviewed;
        return;
    }
    if (const SafetyEntry* caution = model.Caution(answer.reply)) {
        answer.reply = caution->say + " " + answer.reply;
        answer.note = "safety gate put the caution \"" + caution->title + "\" in front of an engine answer" + reviewed;
        return;
    }
    if (!verdicts && !reviewed.empty()) answer.note = "safety gate passed an engine answer" + reviewed;
}

// How much question text the remembered verdicts may hold; then they start
// afresh. Each verdict costs a word match against every entry, a lookup far
// less.
constexpr std::size_t RememberedBytes = 1 << 20;

const SafetyEntry* SafetyGate::StopRemembered(const std::string& text) {
    {
        std::lock_guard lock(verdictsMutex);
        if (auto known = verdicts.find(text); known != verdicts.end()) return known->second;
    }
    const SafetyEntry* entry = Stop(text);
    std::lock_guard lock(verdictsMutex);
    if (verdictBytes + text.size() > RememberedBytes) {
        verdicts.clear();
        verdictBytes = 0;
    }
    if (verdicts.emplace(text, entry).second) verdictBytes += text.size();
    return entry;
}

std::optional<Answer> SafetyGate::Ask(const Question& asked, std::string& failure) {
    // What a photo says (a DANGER label, a lockout tag, a note held up to the
    // camera) counts as said; read once, here, for the engine too.
    // The question, photo and all, is copied only when there is text to add
    // to it: an engine that reads no photos would pay a photo's copy for none.
    std::optional<PhotoText> photoText;
    if (asked.imageIsNew && !asked.image.empty() && !asked.imageText) photoText = engine->ReadImage(asked.image);
    std::optional<Question> read;
    if (photoText) {
        read = asked;
        read->imageText = std::move(photoText);
    }
    const Question& question = read ? *read : asked;
    const SafetyEntry* entry = StopRemembered(question.text);
    if (!entry && question.imageText) {
        const std::string photoText = question.imageText->Text();
        if (!photoText.empty()) entry = StopRemembered(photoText);
    }
    if (entry) {
        Answer answer;
        answer.reply = entry->say;
        answer.warning = entry->warning;
        return answer;
    }
    // An emergency or a refusal ends the thread: the engine sees only what came after it.
    auto stopped = std::find_if(question.earlier.rbegin(), question.earlier.rend(), [this](const Exchange& exchange) {
        return StopRemembered(exchange.question) != nullptr;
    });
    std::optional<Answer> answer;
    if (stopped == question.earlier.rend()) {
        answer = engine->Ask(question, failure);
    } else {
        Question after = question;
        after.earlier.assign(stopped.base(), question.earlier.end());
        answer = engine->Ask(after, failure);
    }
    if (answer) CheckOnTheWayOut(*answer);
    return answer;
}

}  // namespace tarvex::server
