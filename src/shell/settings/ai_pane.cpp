/*
 * Edits the image-description settings and tests the model server they name. Controls write user
 * changes into the window's draft, and show_draft copies the draft back into them, with signals
 * blocked where a write would otherwise come back as an edit. A connection test runs the probe on
 * its own thread and posts the answer to the GUI thread, where finished() accepts it only if its
 * number is still the current one. An accepted answer fills the model list, whose decorated
 * entries are turned back into plain names when picked.
 */
#include "shell/settings/ai_pane.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "common/spawn.h"
#include "shell/catch_exception.h"
#include "shell/settings/settings_widgets.h"
#include "shell/settings/settings_window.h"

namespace kz::shell {

namespace {

// Shown only as the field's placeholder: an empty endpoint stays empty in the draft and keeps the
// test button disabled.
constexpr const char* kDefaultEndpoint = "http://127.0.0.1:11434/v1";

QString text_of(const std::string& s) { return QString::fromStdString(s); }

void make_caption(QLabel* label) {
    label->setWordWrap(true);
    QFont caption = label->font();
    // Scales whatever size the label already has: 10 pt becomes 8.5 pt, so calling this twice on
    // one label shrinks it twice.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    label->setFont(caption);
}

void make_secondary(QLabel* label) {
    make_caption(label);
    follow_text_colour(label);
}

}  // namespace

// Guesses from the name alone: a mark anywhere in it counts, so "Qwen2-VL" is lowered to
// "qwen2-vl" and matches "vl". Only ASCII letters are lowered, which is enough because the marks
// are ASCII.
bool looks_vision_capable(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 9> kMarks = {"vl",  "vision",   "llava",  "pixtral", "moondream",
                                                               "vlm", "bakllava", "cogvlm", "internvl"};
    return std::ranges::any_of(kMarks, [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

// Builds what the list displays, which differs from what is stored: kLoadedModel comes first, then
// the names in the given order, with kVisionMark appended to likely vision models.
// resolve_model_entry must undo exactly these changes.
std::vector<std::string> model_entries(const std::vector<std::string>& models) {
    std::vector<std::string> entries;
    entries.reserve(models.size() + 1);
    entries.emplace_back(kLoadedModel);
    for (const std::string& name : models) entries.push_back(looks_vision_capable(name) ? name + kVisionMark : name);
    return entries;
}

std::string resolve_model_entry(const std::string& entry) {
    // The first entry is stored as an empty name; the empty field then shows the same words as its
    // placeholder, which show_draft passes in.
    if (entry == kLoadedModel) return {};
    const std::string_view mark = kVisionMark;
    if (entry.ends_with(mark)) return entry.substr(0, entry.size() - mark.size());
    return entry;
}

// Splits on newlines and drops empty pieces: "a\n\nb" gives "a" and "b", and an empty text gives
// no names. After the last piece `start` becomes size + 1, which ends the loop.
std::vector<std::string> split_model_names(const std::string& models) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= models.size()) {
        std::size_t end = models.find('\n', start);
        if (end == std::string::npos) end = models.size();
        if (end > start) names.push_back(models.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

ModelComboBox::ModelComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // An editable combo box completes typed text from its entries by default; that would put list
    // entries, marks included, into a name being typed.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    // Return in the field is no pick: without this, a typed text equal to an entry would be resolved.
    setDuplicatesEnabled(true);
    setMaxVisibleItems(20);
    // textEdited reports only the user's typing, so the setText calls in this class do not come
    // back through here. Typed text is passed on as it is, without resolve_.
    QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (text_changed) text_changed(typed.toStdString());
    });
    QObject::connect(this, &QComboBox::activated, this, [this](int index) {
        // An activation counts only while `picking_` is up, which the popup, key and wheel
        // overrides below see to.
        if (index < 0 || !picking_) return;
        const std::string picked = itemText(index).toStdString();
        const std::string stored = resolve_ ? resolve_(picked) : picked;
        {
            // The combo box has just put the displayed entry into the field. It is replaced by the
            // stored name without the box's own signals, and text_changed then reports that name
            // once.
            const QSignalBlocker block(this);
            lineEdit()->setText(text_of(stored));
        }
        if (text_changed) text_changed(stored);
    });
}

void ModelComboBox::showPopup() {
    picking_ = true;
    QComboBox::showPopup();
}

void ModelComboBox::hidePopup() {
    QComboBox::hidePopup();
    // The list's pick is reported right after it closes.
    QTimer::singleShot(0, this, [this] { picking_ = false; });
}

// A key that moves the selection activates the entry inside the base call, so the flag has to be
// up before it and is dropped right after.
void ModelComboBox::keyPressEvent(QKeyEvent* event) {
    picking_ = true;
    QComboBox::keyPressEvent(event);
    picking_ = false;
}

// A wheel step picks within the base call too, as a key does.
void ModelComboBox::wheelEvent(QWheelEvent* event) {
    picking_ = true;
    QComboBox::wheelEvent(event);
    picking_ = false;
}

// Brings the field and the list in line with the draft and reports nothing back. It is cheap to
// repeat: the placeholder, the list and the text are each written only when they differ, so a
// refresh while the user types leaves the cursor where it is.
void ModelComboBox::update_from(const std::string& text, const QString& placeholder,
                                const std::vector<std::string>& options,
                                std::function<std::string(const std::string&)> resolve) {
    resolve_ = std::move(resolve);
    const QSignalBlocker block(this);
    if (lineEdit()->placeholderText() != placeholder) lineEdit()->setPlaceholderText(placeholder);
    if (options != last_options_) {
        ++rebuilds_;
        // Rebuilding moves the current index, which rewrites the field: keep what it held.
        const QString held = lineEdit()->text();
        clear();
        QStringList items;
        items.reserve(static_cast<qsizetype>(options.size()));
        for (const std::string& o : options) items.push_back(text_of(o));
        addItems(items);
        // Adding items to an empty box selects the first one; no entry is to be current, since the
        // text alone is the value.
        setCurrentIndex(-1);
        lineEdit()->setText(held);
        last_options_ = options;
    }
    // setText moves the cursor to the end, so it is skipped when the field already holds this
    // text, as after the user's own typing.
    if (lineEdit()->text().toStdString() != text) lineEdit()->setText(text_of(text));
}

// Builds the controls and connects them to the draft, but fills in no values: those come with
// show_draft. The rows that depend on the backend are kept as members, because show_draft hides
// and shows them.
AiPane::AiPane(SettingsWindow& window) : window_(window) {
    setObjectName("ai_pane");
    auto* column = new QVBoxLayout(this);

    QFormLayout* form = nullptr;
    column->addWidget(form_section("Image Descriptions", &form, this));
    form_ = form;
    backend_ = new Segmented({"Auto", "On-device", "Local endpoint"}, this);
    backend_->changed = [this](int i) { window_.edit([i](SettingsDraft& d) { d.describe_backend = i; }); };
    form->addRow("Backend", backend_);
    on_device_note_ =
        new QLabel("The on-device model is not available on this system. Choose Auto or Local endpoint.", this);
    make_secondary(on_device_note_);
    form->addRow(on_device_note_);

    endpoint_ = new QLineEdit(this);
    endpoint_->setAccessibleName("Endpoint URL");
    endpoint_->setPlaceholderText(kDefaultEndpoint);
    QObject::connect(endpoint_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        window_.edit([s = typed.toStdString()](SettingsDraft& d) { d.describe_endpoint = s; });
    });
    form->addRow("Endpoint URL", endpoint_);
    model_ = new ModelComboBox(this);
    model_->setAccessibleName("Model");
    model_->text_changed = [this](const std::string& s) {
        window_.edit([&](SettingsDraft& d) { d.describe_model = s; });
    };
    form->addRow("Model", model_);
    auto* test_row = new QWidget(this);
    auto* th = new QHBoxLayout(test_row);
    th->setContentsMargins(0, 0, 0, 0);
    th->setSpacing(8);
    // The doubled ampersand shows as one; a single one would mark a shortcut key.
    test_ = new QPushButton("Test && list models", test_row);
    // Inside a dialog a push button can be triggered by Return pressed in a field; here only the
    // button itself is to start a test.
    test_->setAutoDefault(false);
    QObject::connect(test_, &QPushButton::clicked, this, [this] { run_conn_test(); });
    spinner_ = new QProgressBar(test_row);
    spinner_->setRange(0, 0);  // busy
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 12);
    spinner_->setAccessibleName("Testing");
    result_label_ = new QLabel(test_row);
    // Gets the caption size but not the secondary colour, since show_draft colours this label by
    // the test's outcome.
    make_caption(result_label_);
    result_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    th->addWidget(test_, 0, Qt::AlignVCenter);
    th->addWidget(spinner_, 0, Qt::AlignVCenter);
    th->addWidget(result_label_, 1, Qt::AlignVCenter);
    form->addRow(test_row);

    length_ = new Segmented({"Brief", "Standard", "Detailed"}, this);
    length_->changed = [this](int i) { window_.edit([i](SettingsDraft& d) { d.describe_length = i; }); };
    form->addRow("Response length", length_);
    auto_ = new QCheckBox("Auto-describe while the panel is open", this);
    QObject::connect(auto_, &QCheckBox::toggled, this,
                     [this](bool on) { window_.edit([on](SettingsDraft& d) { d.describe_auto = on; }); });
    form->addRow(auto_);
    speak_ = new QCheckBox("Speak descriptions", this);
    QObject::connect(speak_, &QCheckBox::toggled, this,
                     [this](bool on) { window_.edit([on](SettingsDraft& d) { d.speak_descriptions = on; }); });
    form->addRow(speak_);

    QFormLayout* prompt_form = nullptr;
    column->addWidget(form_section("Prompt", &prompt_form, this));
    prompt_ = new QPlainTextEdit(this);
    prompt_->setAccessibleName("Prompt");
    prompt_->setMinimumHeight(84);
    // This editor signals textChanged for program writes as well as typing, so show_draft blocks
    // it while setting the text.
    QObject::connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
        window_.edit([s = prompt_->toPlainText().toStdString()](SettingsDraft& d) { d.describe_prompt = s; });
    });
    prompt_form->addRow(prompt_);
    auto* placeholders = new QLabel(
        "Leave blank to use the built-in instruction. Placeholders: {filename} {folder} {datetime} {camera} "
        "{location} {context}",
        this);
    make_secondary(placeholders);
    prompt_form->addRow(placeholders);

    QFormLayout* privacy_form = nullptr;
    column->addWidget(form_section(QString(), &privacy_form, this));
    auto* privacy = new QLabel(
        "Images are sent to the model server you set above, so keep it local (this computer or your own "
        "network) and one you trust \u2014 with auto-describe on, each image is sent automatically. Online "
        "services may keep images and use them to train. An on-device model (coming later) will run here "
        "with no server.",
        this);
    make_secondary(privacy);
    privacy_form->addRow(privacy);
    column->addStretch(1);
}

AiPane::~AiPane() {
    // Abandoned exchanges end within about a second; their results, posted to this object, go with it.
    for (Probe& p : probes_) p.thread.request_stop();
    // The workers hold `this`, so their threads are let go here, while the members still exist.
    // Stop was requested of all of them first, so they wind down side by side rather than one
    // after another.
    probes_.clear();
}

// Counts superseded tests too: one leaves the list only when its answer has arrived.
std::size_t AiPane::probes_running() const { return probes_.size(); }

// Copies the draft and the test's state into the controls. The order matters at the start: a
// changed endpoint first clears the old result and the running test, which the rows further down
// then display.
void AiPane::show_draft() {
    const SettingsDraft& d = window_.draft();
    if (shown_endpoint_ != d.describe_endpoint) {
        // At the first showing there is no earlier endpoint, so nothing has changed and nothing is
        // dropped.
        if (shown_endpoint_) endpoint_changed();
        shown_endpoint_ = d.describe_endpoint;
    }
    backend_->set_index(d.describe_backend);
    // 1 is the index of "On-device" in the backend control; the server's rows make way for the
    // note then.
    const bool on_device = d.describe_backend == 1;
    form_->setRowVisible(on_device_note_, on_device);
    form_->setRowVisible(endpoint_, !on_device);
    form_->setRowVisible(model_, !on_device);
    // The form's row holds the container with button, spinner and result, so the button's parent
    // is what is hidden.
    form_->setRowVisible(test_->parentWidget(), !on_device);
    // Written only when different, to keep the cursor in place while the user edits the address.
    if (endpoint_->text().toStdString() != d.describe_endpoint) {
        const QSignalBlocker block(endpoint_);
        endpoint_->setText(text_of(d.describe_endpoint));
    }
    model_->update_from(d.describe_model, kLoadedModel, entries_, resolve_model_entry);
    test_->setEnabled(!testing_ && !d.describe_endpoint.empty());
    spinner_->setVisible(testing_);
    result_label_->setVisible(result_.has_value());
    if (result_) {
        result_label_->setText(text_of(result_->message));
        QPalette p = result_label_->palette();
        // A failure's red must read on the pane: pure red is too dark on a dark window.
        const bool dark_window = palette().color(QPalette::Window).lightness() < 128;
        const QColor failed = dark_window ? QColor(255, 138, 128) : QColor(Qt::red);
        p.setColor(QPalette::WindowText, result_->ok ? palette().color(QPalette::Highlight) : failed);
        result_label_->setPalette(p);
    } else {
        result_label_->clear();
    }
    length_->set_index(d.describe_length);
    {
        // setChecked emits toggled on a change, which would write the value just read back into
        // the draft.
        const QSignalBlocker b1(auto_), b2(speak_);
        auto_->setChecked(d.describe_auto);
        speak_->setChecked(d.speak_descriptions);
    }
    if (prompt_->toPlainText().toStdString() != d.describe_prompt) {
        const QSignalBlocker block(prompt_);
        prompt_->setPlainText(text_of(d.describe_prompt));
    }
}

// Drops the result shown and disowns a running test. Setting last_number_ to 0 makes finished()
// ignore the late answer, while the probe stays listed until that answer comes. The models already
// listed are kept.
void AiPane::endpoint_changed() {
    result_.reset();
    if (!testing_) return;
    // The running test asked another address: it no longer counts.
    testing_ = false;
    last_number_ = 0;
    for (Probe& p : probes_) p.thread.request_stop();
}

void AiPane::appeared() {
    in_view_ = true;
    auto_list_models_if_needed();
}

void AiPane::left() { in_view_ = false; }

// Tries the listing again when the user returns to the application with this pane in view, so a
// server started meanwhile can be found. The flag is used up by the first such return, even if the
// try fails or is not needed.
void AiPane::application_activated() {
    if (!in_view_ || retried_on_activate_) return;
    retried_on_activate_ = true;
    auto_list_models_if_needed();
}

void AiPane::auto_list_models_if_needed() {
    const SettingsDraft& d = window_.draft();
    // Nothing is asked once models are known, when the on-device backend is chosen, or without an
    // address.
    if (!models_.empty() || d.describe_backend == 1 || d.describe_endpoint.empty()) return;
    run_conn_test();
}

// Starts a test of the draft's current endpoint, replacing any earlier one. The endpoint and the
// probe function are copied before the thread starts, so the worker does not read the window or
// the draft.
void AiPane::run_conn_test() {
    std::string endpoint = window_.draft().describe_endpoint;
    testing_ = true;
    result_.reset();
    // Stopping a thread is only a request, and its answer may already be queued; the number is
    // what tells a superseded answer from the current one.
    const std::uint64_t number = ++next_number_;
    last_number_ = number;
    // An older test still running no longer counts.
    for (Probe& p : probes_) p.thread.request_stop();
    auto probe = window_.services().probe_endpoint;
    auto thread = spawn_stoppable([this, number, endpoint, probe = std::move(probe)](std::stop_token stop) {
        bridge::ProbeResultFfi result;
        // An exception leaving a thread's function would end the program, so it is turned into a
        // failed result.
        const auto failed = kz_catch_exception([&] { result = probe(endpoint, stop); });
        if (failed) result = {false, "The model server could not be asked: " + *failed, {}};
        // Queued, so finished() runs on this object's thread, where the members and widgets may be
        // touched.
        QMetaObject::invokeMethod(
            this, [this, number, endpoint, result] { finished(number, endpoint, result); }, Qt::QueuedConnection);
    });
    if (!thread) {  // no thread to be had: the test ends here, failed
        finished(number, endpoint, {false, "The model server could not be asked: " + thread.error(), {}});
        return;
    }
    // Even a very quick answer waits in the event loop until this function has returned, so
    // finished() will find the probe listed.
    probes_.push_back({number, std::move(*thread)});
    show_draft();
}

// Ends a test. With tests 1 and 2 started in turn, last_number_ is 2: the answer to 1 only removes
// its probe, and the answer to 2 is taken and sets last_number_ to 0.
void AiPane::finished(std::uint64_t number, const std::string& endpoint, const bridge::ProbeResultFfi& result) {
    const auto it = std::ranges::find(probes_, number, &Probe::number);
    if (it != probes_.end()) probes_.erase(it);  // its thread has posted this and is ending
    if (number != last_number_) return;          // an older test, or one whose address was changed
    last_number_ = 0;
    testing_ = false;
    // The draft can hold another address by now; the test is over all the same, but its result and
    // models are not shown for an address it did not ask.
    if (endpoint == window_.draft().describe_endpoint) {
        result_ = ConnResult{result.ok, result.message};
        // An answer without models leaves kLoadedModel as the only entry, and
        // auto_list_models_if_needed may then ask again.
        models_ = split_model_names(result.models);
        entries_ = model_entries(models_);
    }
    show_draft();
}

}  // namespace kz::shell
