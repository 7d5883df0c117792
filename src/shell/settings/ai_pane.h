#pragma once
// The AI tab: which backend describes images, the local endpoint and its model, the answer's length,
// the prompt, auto-describe and speech. Edits go into the window's draft. "Test & list models" asks
// the endpoint for its models on a worker thread (the exchange may wait 10 s) and fills the model
// list; the tests are numbered, and only the newest one's result is shown, and only while the
// endpoint field still holds the address it tested. A test that no longer counts is abandoned.
// The pane lists the models by itself when it comes into view, and once more at the first
// activation of the application, while no list is known. GUI thread, except the probes.

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QComboBox>
#include <QWidget>

#include "bridge/records.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kz::shell {

class Segmented;
class SettingsWindow;

// The model list's entries: "(loaded model)", then each name, with the vision mark on the names
// that look vision-capable.
inline constexpr const char* kLoadedModel = "(loaded model)";
inline constexpr const char* kVisionMark = "  \u25C6 vision";
bool looks_vision_capable(std::string_view model_name);
std::vector<std::string> model_entries(const std::vector<std::string>& models);
// What a picked entry stores: "" for "(loaded model)", a name without its vision mark.
std::string resolve_model_entry(const std::string& entry);
// The names of a probe's model text: split at line feeds, empty pieces dropped.
std::vector<std::string> split_model_names(const std::string& models);

// An editable combo box without completion: typing stores the text as typed, picking an entry
// stores what `resolve` makes of it. Its items are rebuilt only when the options change, and its
// text is written only when it differs, so typing is not disturbed.
class ModelComboBox final : public QComboBox {
public:
    explicit ModelComboBox(QWidget* parent = nullptr);
    void update_from(const std::string& text, const QString& placeholder, const std::vector<std::string>& options,
                     std::function<std::string(const std::string&)> resolve);
    std::function<void(const std::string&)> text_changed;
    int rebuilds() const { return rebuilds_; }

    void showPopup() override;
    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The box also activates the entry equal to a typed text when editing ends: that is typing, not
    // a pick. Picks come from the list, the arrow keys and the wheel.
    bool picking_ = false;
    std::function<std::string(const std::string&)> resolve_;
    std::vector<std::string> last_options_;
    int rebuilds_ = 0;
};

class AiPane final : public QWidget {
public:
    explicit AiPane(SettingsWindow& window);
    ~AiPane() override;

    struct ConnResult {
        bool ok = false;
        std::string message;
    };

    void show_draft();
    // The pane came into view.
    void appeared();
    // The pane left the view (another tab, or the window closed).
    void left();
    // The application became active (the first time, while the pane is in view, a missing model
    // list is asked for again).
    void application_activated();
    // Tests the endpoint of the draft and lists its models.
    void run_conn_test();
    // Runs the test when no model list is known and the backend may use an endpoint.
    void auto_list_models_if_needed();

    bool conn_testing() const { return testing_; }
    const std::optional<ConnResult>& conn_result() const { return result_; }
    const std::vector<std::string>& describe_models() const { return models_; }
    // Probes started and not yet finished (abandoned ones included).
    std::size_t probes_running() const;

    Segmented* backend() const { return backend_; }
    QLabel* on_device_note() const { return on_device_note_; }
    QLineEdit* endpoint() const { return endpoint_; }
    ModelComboBox* model() const { return model_; }
    QPushButton* test_button() const { return test_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* result_label() const { return result_label_; }
    Segmented* length() const { return length_; }
    QCheckBox* auto_describe() const { return auto_; }
    QCheckBox* speak() const { return speak_; }
    QPlainTextEdit* prompt() const { return prompt_; }

private:
    struct Probe {
        std::uint64_t number;
        std::jthread thread;
    };
    void finished(std::uint64_t number, const std::string& endpoint, const bridge::ProbeResultFfi& result);
    // The endpoint changed: the shown result and any running test belonged to the old address.
    void endpoint_changed();

    SettingsWindow& window_;
    bool testing_ = false;
    std::optional<ConnResult> result_;
    std::vector<std::string> models_;
    std::vector<std::string> entries_ = model_entries({});
    bool retried_on_activate_ = false;
    bool in_view_ = false;
    std::uint64_t next_number_ = 0;
    std::uint64_t last_number_ = 0;  // the test whose result counts (0: none); any other is dropped
    std::list<Probe> probes_;
    std::optional<std::string> shown_endpoint_;

    QFormLayout* form_;
    Segmented* backend_;
    QLabel* on_device_note_;
    QLineEdit* endpoint_;
    ModelComboBox* model_;
    QPushButton* test_;
    QProgressBar* spinner_;
    QLabel* result_label_;
    Segmented* length_;
    QCheckBox* auto_;
    QCheckBox* speak_;
    QPlainTextEdit* prompt_;
};

}  // namespace kz::shell
