// The in-plug-in advertisement, the current product versions and error reports by e-mail.

#include "web/API_Adaptor.h"

#include "web/EndpointSupport.h"

juce::ValueTree API_Adaptor::get_PluginAPI_Ad()
{
    const auto url = endpointAddress ("marketing/get_plugin_ad/");
    auto advert = EndpointSupport::readRecord (postRequest (url, advertTimeoutMs), "response", url);

    if (advert.hasProperty ("image_url"))
        getImage (juce::URL (advert["image_url"].toString()));

    return advert;
}

void API_Adaptor::getAllCurrentVersions()
{
    addRequest (endpointAddress ("updates/get_all_current_versions/").withParameter ("OS", "OSX"), RequestType::apiCall,
                juce::File());
}

void API_Adaptor::sendEmail (juce::String subject, juce::String message)
{
    if (getServiceAddress().isEmpty())
        return;

    const auto url =
        endpointAddress ("send_error_email/").withParameter ("subject", subject).withParameter ("message", message);
    juce::WebInputStream stream (url, true);
    stream.withConnectionTimeout (sendEmailTimeoutMs);

    // The report is fire-and-forget: the reply only has to be read off the connection.
    if (stream.connect (nullptr))
        stream.readEntireStreamAsString();
}
