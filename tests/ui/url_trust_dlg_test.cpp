// The URL questions' dialog: named controls in both languages, the answers it gives, and "No" as the
// answer of Return and Escape.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "app/ui/url_trust_dlg.h"
#include "mainwin_support.h"
#include "scripted_services.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"

namespace zt {
namespace {

using test::OnModal;
using uikit::Q;

TEST(UrlTrustDialog, NamedControlsInBothLanguages) {
    test::TestApp();
    // Both language codes, 1 and 2, are checked, each against the texts TUrlTrustTexts gives for
    // that language.
    for (int lang : {1, 2}) {
        const TUrlTrustTexts t = TUrlTrustTexts::For(lang);
        // The last argument true gives the dialog its don't-ask-again box. With false, as in
        // identity below, the box pointer stays null.
        TUrlTrustDlg d(nullptr, lang, "text", true);
        EXPECT_EQ(d.windowTitle(), Q(t.WLS_Caption));
        EXPECT_EQ(d.btnYes->accessibleName(), Q(t.WLS_Yes));
        EXPECT_EQ(d.btnNo->accessibleName(), Q(t.WLS_No));
        ASSERT_NE(d.chbDontAsk, nullptr);
        EXPECT_EQ(d.chbDontAsk->accessibleName(), Q(t.WLS_DontAskAgain));
        EXPECT_EQ(d.lbText->accessibleName(), "text");
        // No is the default button, which is why Return answers No in the next test.
        EXPECT_TRUE(d.btnNo->isDefault());
    }
    TUrlTrustDlg identity(nullptr, 1, "text", false);
    EXPECT_EQ(identity.chbDontAsk, nullptr);
}

TEST(UrlTrustDialog, AnswersComeFromTheButtonsAndKeys) {
    test::TestApp();
    test::ScriptedServices services;
    TQtUrlQuestions q(nullptr, 1, services);
    const TServerId from{"zt.example", 8088, false}, to{"evil.example", 9000, false};

    // The callback runs once the dialog is modal, because AskConnection does not return until the
    // dialog closes. seen is expected to read true afterwards.
    auto seen = OnModal<TUrlTrustDlg>([](TUrlTrustDlg* d) {
        EXPECT_TRUE(d->lbText->text().contains("evil.example:9000"));
        d->chbDontAsk->setChecked(true);
        d->btnYes->click();
    });
    auto a = q.AskConnection(from, to, 0);
    EXPECT_TRUE(*seen);
    EXPECT_TRUE(a.Yes);
    EXPECT_TRUE(a.DontAskAgain);

    // Return and Escape both answer No. Even with the box checked, a No leaves DontAskAgain false.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        seen = OnModal<TUrlTrustDlg>([key](TUrlTrustDlg* d) {
            d->chbDontAsk->setChecked(true);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(d, &press);
        });
        a = q.AskConnection(from, to, 0);
        EXPECT_TRUE(*seen);
        EXPECT_FALSE(a.Yes) << key;
        EXPECT_FALSE(a.DontAskAgain) << key;  // a no remembers nothing
    }

    seen = OnModal<TUrlTrustDlg>([](TUrlTrustDlg* d) {
        EXPECT_TRUE(d->lbText->text().contains("Bob"));
        EXPECT_EQ(d->btnYes->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Y));
        d->btnYes->click();
    });
    EXPECT_TRUE(q.AskIdentity("Bob", to));

    // A refused token shows exactly one error. Its text is WLS_TokenRefused in language 1, the
    // language q was made with.
    q.TokenRefused(to);
    ASSERT_EQ(services.Texts("error").size(), 1u);
    EXPECT_EQ(services.Texts("error")[0], TUrlTrustTexts::For(1).WLS_TokenRefused);
}

}  // namespace
}  // namespace zt
