/*
 * Connects the job layer's status interface to the status window and registers the factory that
 * makes it.
 */
#include "ui/Status_Helper.h"

TStatusFormAdapter::TStatusFormAdapter(int AFlags) : FForm(std::make_unique<TStatusForm>()) {
  // Each flag is a separate bit: 3 shows both buttons, 0 shows neither.
  FForm->SetButtons((AFlags & kStatusFormBackgroundButton) != 0,
                    (AFlags & kStatusFormCancelButton) != 0);
}

TStatusFormAdapter::~TStatusFormAdapter() { FForm->Close(); }

void TStatusFormAdapter::unsetModal() {
  FForm->unsetModal();
  // During a modal show this only sets the result, and the loop hides the window.
  FForm->Close();
}

IStatusFormPtr CreateStatusForm(int AFlags) { return std::make_shared<TStatusFormAdapter>(AFlags); }

void InstallStatusForms() { SetStatusFormFactory(CreateStatusForm); }
