#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "web/SearchParameters.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "web/ServiceDownloadTask.h"

/** The client of the vendor web service.

    Requests are POSTs to an endpoint address (the service address followed by the endpoint's path)
    with form fields as POST data. They are either sent at once on the caller's thread or queued and
    carried out one per run by the worker thread "API connection"; a 100 ms timer restarts the worker
    while requests remain. Replies are converted from JSON into value trees and kept in a reply store
    that owners read on the change message, looking their replies up by endpoint address.

    A reply's code tells how the request went: 0 for a reply of the service (which may still carry
    the service's own "error_message"), an HTTP status for a refused request, or one of the negative
    failure codes below. A failed request never replaces a good reply of the same endpoint. */
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    enum class RequestType
    {
        apiCall = 1,
        download = 3,
        upload = 4
    };

    /** Codes of replies that did not come from the service as it should answer. */
    enum FailureCode
    {
        noConnection = -1,       ///< no connection, time-out or a connection that broke off
        invalidReply = -2,       ///< the service answered with something that is not JSON
        incompleteDownload = -3, ///< a download ended early or could not be written
        downloadRefused = -4,    ///< a download was not started (bad address, target or too many running)
        unexpectedContent = -5   ///< a download's body is not what its file must hold (an error page, empty, broken)
    };

    /** Who hears of a download that fails. One the user asked for (a row they double-clicked, a
        purchase, a pack's install) tells them; one the system starts by itself (a processor's
        default preset, a newer version of a file, pictures, news) only writes to the log. */
    enum class DownloadNotice
    {
        tellUser,
        logOnly
    };

    /** Connection time-outs in milliseconds. */
    static constexpr int apiCallTimeoutMs = 3000;
    static constexpr int uploadTimeoutMs = 150000;
    static constexpr int synchronousTimeoutMs = 5000;
    static constexpr int crashLogTimeoutMs = 4000;
    static constexpr int audioInfoByNameTimeoutMs = 20000;
    static constexpr int audioInfoByIdTimeoutMs = 10000;
    static constexpr int downloadTimeoutMs = 30000; ///< to connect, and the longest stall while reading

    /** Replies older than this are dropped by removeOldResponses(). */
    static constexpr juce::uint32 maxResponseAgeMs = 5000;

    /** Downloads one client runs at a time. */
    static constexpr int maxDownloads = 10;

    struct API_Request
    {
        juce::URL url;
        RequestType type = RequestType::apiCall;
        juce::File file; ///< the target of a download
    };

    struct Response
    {
        int code = 0;
        juce::String text; ///< the raw reply; for a download the local file's full path
        juce::Image image;
        juce::ValueTree tree{"response"};
        juce::uint32 time = 0; ///< juce::Time::getMillisecondCounter() when stored
        juce::URL url;         ///< request address; for a download the local file's URL ("file:...")

        bool failed() const { return code != 0; }
    };

    /** What a request brought back: the text and the reply code. */
    struct RawReply
    {
        juce::String text;
        int code = noConnection;
    };

    API_Adaptor();
    ~API_Adaptor() override;

    //==============================================================================================
    // Service address and user

    /** The address every endpoint address starts with; the production service unless tests set
        another one (setServiceAddress, or for the built plug-in in a test host the environment
        variable QUINTARA_SERVICE_ADDRESS naming an http address on this machine, ending in "/"). */
    static juce::String getServiceAddress();

    /** Points every client of the process at another service (the tests' stand-in); an empty text
        returns to the production service. */
    static void setServiceAddress (const juce::String& address);

    /** The service address followed by an endpoint path such as "usage/start_session/". */
    static juce::URL endpointAddress (const juce::String& path);

    /** Makes the process-wide user data of all clients refer to the given tree. */
    static void setUserData (juce::ValueTree tree);
    static juce::ValueTree getUserData();

    /** The user's e-mail address, empty when the user data has none. */
    static juce::String getUserEmail();

    //==============================================================================================
    // Sending

    /** Synchronous: sends at once and returns the reply of this call (also stored and announced).
        Otherwise queues the request and returns the empty reply; the stored reply follows. */
    Response makeAPICall (juce::URL url, bool synchronous);

    /** Queues one request unless an equal one (same address and form fields) waits already. */
    void addRequest (juce::URL url, RequestType type, juce::File file);

    /** POSTs url with its form fields and reads the whole reply. On the worker thread the request
        can be cut short by the destructor. */
    RawReply postRequest (const juce::URL& url, int timeoutMs);

    //==============================================================================================
    // Reply store

    /** Converts and stores one reply; a successful one replaces every earlier reply of the same
        endpoint, a failed one only earlier failures. Returns the reply; sends no change message. */
    Response saveResponse (juce::URL url, juce::String text, int code = 0);

    /** The newest stored reply of url's endpoint (form fields ignored), preferring a successful one;
        the empty reply when there is none. */
    Response getMostRecentResponseOfType (juce::URL url);

    /** Drops old replies, then returns the newest reply's tree (invalid when the store is empty). */
    juce::ValueTree getLastTree();

    /** Removes every reply whose address with form fields equals response's, ignoring case. */
    void removeResponse (Response response);

    void removeOldResponses();
    void clearAllResponses();

    /** A copy of the stored replies (oldest first) for an owner to walk; when the client holds
        more than 9, the old ones are dropped first. */
    juce::Array<Response> copyOfResponses();

    /** Empties the store and the queue (running downloads go on). */
    void reset();

    /** Drops the queued requests and stored replies of these endpoint paths only, leaving the rest
        of a shared client's work (downloads, pack installs, other owners' calls) alone. */
    void dropRequestsAndReplies (const juce::StringArray& endpointPaths);

    //==============================================================================================
    // Downloads

    /** Queues the download of url into its local file (getLocalFileForDownload). */
    void download (juce::URL url, DownloadNotice notice = DownloadNotice::tellUser);

    /** Queues the download of url into file unless file exists (and replaceExisting is false) or is
        being downloaded. Only http(s) addresses and files inside the per-user content folder are
        accepted. A download replaces its target only once it is complete. Asked for again by the
        user while it is queued or running, a quiet download tells the user how it ended. */
    void addDownload (juce::URL url, juce::File file, bool replaceExisting = false,
                      DownloadNotice notice = DownloadNotice::tellUser);

    void getImage (juce::URL url);

    /** Whether the local file of url exists. */
    static bool check_image_downloaded (juce::URL url);

    /** Abandons the worker's current call and queues the download of address. */
    void getImageAtUrl (juce::String address);

    /** Queues the preset's file into per-user Presets/<product>/<pack>/<name>.fx; replaceExisting
        fetches a newer version over a file that is there already. */
    void downloadPreset (juce::String presetName, juce::String productName, juce::String packName,
                         bool replaceExisting = false, DownloadNotice notice = DownloadNotice::tellUser);
    void downloadAudio (juce::String fileName, juce::String packName);
    void downloadAudio (int clipId, juce::String packName, bool owned);

    /** Starts a queued download (worker thread). */
    void startDownload (juce::URL url, juce::File file);

    /** Whether a download into file runs; with juce::File(), whether any download runs. */
    bool isDownloading (juce::File file);
    /** True while an upload request is being carried out (any thread reads it). */
    bool isUploading() const noexcept { return uploading.load(); }

    /** Requests waiting in the queue, and downloads that have not ended. */
    int getNumQueuedRequests();
    int getNumRunningDownloads();

    /** Ends running downloads into file (all of them for juce::File()) without a reply. */
    void cancelDownload (juce::File file);

    void finished (juce::URL::DownloadTask* task, bool success) override;
    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;

    //==============================================================================================
    // Usage ping and crash log

    /** Queues the usage ping, once per process. */
    void pingUsageStats();

    /** Posts the upload of the crash log to the message thread, once per process. */
    void sendCrashLog();

    /** True for the first web client of the process (and the first after resetSessionFlags): that one looks
        for a crash log left behind. Every processor has a web client, dozens of them in each synthesizer
        instance, and a crash log is left only by a process that ended, so one look per process finds it. */
    static bool takeCrashLogCheck();

    /** Uploads the crash log to address (message thread); deletes it after the service took it. */
    void uploadCrashLog (juce::URL address);

    /** Lets the tests send the ping and the crash log again (and look for the log again) in the same process. */
    static void resetSessionFlags();

    //==============================================================================================
    // Store endpoints. Each request names the user as its endpoint needs; a synchronous call blocks
    // its caller for at most its connection time-out plus the reading time, and a reply that failed,
    // is not JSON or names another item than was asked for never counts as an answer.

    /** Pairs of a reply property and the form field of the request that it must repeat. */
    using Echoes = std::initializer_list<std::pair<const char*, const char*>>;

    /** Connection time-outs of the endpoints in milliseconds. */
    static constexpr int purchaseTimeoutMs = 20000;
    static constexpr int addToPackTimeoutMs = 4000;
    static constexpr int loginTimeoutMs = 8000;
    static constexpr int registrationTimeoutMs = 6000;
    static constexpr int userInfoByEmailTimeoutMs = 6000;
    static constexpr int setUserInfoTimeoutMs = 3000;
    static constexpr int profileImageTimeoutMs = 10000;
    static constexpr int clipInfoTimeoutMs = 3000;
    static constexpr int audioUploadTimeoutMs = 40000;
    static constexpr int thumbnailUploadTimeoutMs = 20000;
    static constexpr int advertTimeoutMs = 4000;
    static constexpr int sendEmailTimeoutMs = 5000;

    /** Largest files the service takes. */
    static constexpr juce::int64 maxAudioUploadBytes = 200000000;
    static constexpr juce::int64 maxThumbnailUploadBytes = 20000000;

    // Store search and paging --------------------------------------------------------------------

    /** The last search run by this client; the search panel also edits it directly. */
    SearchParameters lastSearch;

    /** Records search and runs it by its kind; clearFirst drops every stored reply and queued request. */
    void refreshSearch (SearchParameters search, bool clearFirst);

    /** Runs the last search for its next page while there is one. */
    void nextPageOfSearchResults();

    void searchAudio (SearchParameters search);
    void searchPacks (SearchParameters search);
    void searchForPresets (SearchParameters search);
    void searchPresetPacks (SearchParameters search);

    /** A free-form preset query: one form field per non-empty property of query. */
    void searchForPresets (juce::String productName, juce::ValueTree query);

    /** Lists the presets of one preset pack, or one page of the clips of an audio pack. */
    void viewPresetPackItems (int packId);
    void viewPack (int packId, int page);

    // Presets and preset packs -------------------------------------------------------------------

    Response getPreset (juce::String productName, juce::String presetName, bool synchronous);
    Response getPreset (int presetId, bool synchronous);
    void checkOnlineForPresets (juce::String productName);
    Response getPackList (juce::String productName, bool synchronous);
    void getPresetPackInfo (int packId);
    void getPresetPackInfo (juce::String productName, juce::String packName);

    /** Downloads a preset pack's image into getPackImageFile(packId) unless it is there already. */
    void getPackImage (int packId);
    static juce::File getPackImageFile (int packId);

    /** Uploads a preset record with its file; sets the record's "product_version" first. */
    Response uploadPreset (juce::ValueTree preset, juce::File presetFile, bool synchronous);
    Response updatePreset (int presetId, juce::ValueTree preset, bool synchronous);
    void addPresetToPack (int presetId, int packId);
    void setPresetPurchased (int presetId);

    // Purchases ----------------------------------------------------------------------------------

    /** What a purchase reply says: confirmed with the new balance, the service's error, or neither. */
    struct PurchaseOutcome
    {
        bool confirmed = false;
        float balance = 0.0f;
        juce::String errorMessage;
    };

    /** Reads a purchase reply. It confirms the purchase only when it succeeded, carries a finite,
        non-negative "balance" and names no other item (itemField) or user than its request did. */
    static PurchaseOutcome readPurchaseReply (const Response& reply, const char* itemField);

    /** Buy against the balance (blocking); true when bought (or, for a preset or an audio pack,
        already owned). A confirmed purchase sets the user data's "balance". */
    bool purchase_preset (int presetId);
    bool purchasePresetPack (int packId);
    bool purchaseAudioPack (int packId);

    enum class PurchaseKind
    {
        preset,
        presetPack,
        audioPack
    };

    /** One of the three purchases above, split for a window that must not wait for the service:
        newPurchase names the buyer (message thread), sendPurchase sends it and reads the reply on
        any thread without changing anything, and finishPurchase (message thread) stores the reply,
        sets the balance, tells the user and answers as the blocking purchase does. */
    struct PendingPurchase
    {
        juce::URL url;
        const char* itemField = "";
        bool alreadyOwnedIsSuccess = false;
        int userId = -1; ///< -1: nobody is logged in, nothing is sent
        RawReply reply;
    };

    static PendingPurchase newPurchase (PurchaseKind kind, int itemId);
    void sendPurchase (PendingPurchase& purchase);
    bool finishPurchase (const PendingPurchase& purchase);

    /** Queued clip purchase; its reply ("balance", "clip_id") reaches the store. */
    void purchaseAudioClip (int clipId);
    void setClipPurchased (int clipId);
    void getCustomerPurchases();

    // Accounts and profiles ----------------------------------------------------------------------

    /** Blocking; the user record as a tree of type "response", empty when the call failed. */
    juce::ValueTree customer_Login (juce::String email, juce::String password);
    juce::ValueTree customerRegistration (juce::String email, juce::String userName, juce::String password);

    /** Synchronous: the user record as a tree of type "userData" (empty when the call failed).
        Queued: an invalid tree; the reply reaches the store. */
    juce::ValueTree getUserInfo (int userId, bool synchronous);
    juce::ValueTree get_VM_UserInfo (juce::String email, bool synchronous);
    juce::ValueTree getUserInfo (juce::String userName, bool synchronous);

    /** Sends the non-empty properties of profile as the user's profile (blocking). */
    void setUserInfo (juce::ValueTree profile);

    /** Downloads a user's profile image into getUserImageFile(userId) unless it is there already. */
    void getUserImage (int userId);
    static juce::File getUserImageFile (int userId);

    /** Uploads the user's profile image (blocking) and tells the user how it went. */
    void uploadProfileImage (juce::File image);

    // Audio clips, packs and producers -----------------------------------------------------------

    void getClipInfo (int clipId, bool synchronous, bool owned);
    juce::ValueTree getClipInfoForFilename (juce::String fileName, bool synchronous, juce::String packName);
    void getAudioPackInfo (int packId);
    void getAudioPackInfo (juce::String packName);
    juce::ValueTree getProducerInfo (int producerId, bool synchronous);

    /** Downloads a producer's image into getProducerImageFile(producerId) unless it is there already. */
    void getProducerImage (int producerId);
    static juce::File getProducerImageFile (int producerId);

    /** Uploads an audio clip of at most maxAudioUploadBytes for the logged-in user. */
    juce::ValueTree uploadAudio (juce::File audioFile, juce::String packName, bool synchronous);

    /** Uploads a clip's thumbnail of at most maxThumbnailUploadBytes. */
    void uploadAudioThumb (int clipId, juce::File thumbFile, bool synchronous);

    // Marketing, versions and e-mail -------------------------------------------------------------

    /** The advertisement (blocking); starts the download of its image when it has one. */
    juce::ValueTree get_PluginAPI_Ad();
    void getAllCurrentVersions();

    /** Sends an error report by e-mail through the service (blocking); needs no client. */
    static void sendEmail (juce::String subject, juce::String message);

    //==============================================================================================
    // Worker

    virtual void threadComplete();
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void run() override;
    void timerCallback() override;

    juce::Array<Response, juce::CriticalSection> responses;
    std::atomic<int> downloadProgress{0};

private:
    struct DownloadEntry
    {
        std::unique_ptr<ServiceDownloadTask> task;
        juce::File target;
        juce::File temporary;
        bool connecting = false; ///< startDownload is connecting it: only the worker may delete it then
        bool done = false;       ///< finished() has handled it

        bool isRunning() const { return task != nullptr && !done; }
    };

    static bool isSuccessStatus (int status) { return status >= 200 && status < 300; }

    /** Stamps response and stores it in place of earlier replies of its endpoint: a success replaces
        all of them, a failure only failures. */
    Response storeResponse (Response response);

    /** Stores the outcome of a download of target and returns it; a failure is told to the user
        when they asked for the download, and logged otherwise; problem says what was wrong with a
        body that was not taken. */
    Response saveDownloadResponse (const juce::File& target, int code, const juce::String& problem = {});
    static void discardDownloads (std::vector<DownloadEntry>& entries);
    /** Whether the user asked for the download into target; forgets it, as the download has ended. */
    bool takeUserRequest (const juce::File& target);
    void cancelCurrentRequest();
    void abortConnectingDownloads();

    std::vector<DownloadEntry> downloadTasks;
    juce::CriticalSection downloadLock;
    /** Targets of queued or running downloads that the user asked for (guarded by downloadLock). */
    juce::Array<juce::File> targetsToTellAbout;
    juce::Array<API_Request, juce::CriticalSection> requests;

    std::atomic<bool> destroying{false};

    juce::CriticalSection currentStreamLock;
    juce::WebInputStream* currentStream = nullptr;

    // Store endpoints ------------------------------------------------------------------------------

    /** makeAPICall whose synchronous form also refuses a reply that names another item. */
    Response callEndpoint (const juce::URL& url, bool synchronous, Echoes echoes);

    bool purchase (PurchaseKind kind, int itemId);
    juce::ValueTree fetchUserInfo (const juce::URL& url, bool synchronous, int timeoutMs, Echoes echoes);

    /** Points lastSearch at the contents of one pack. */
    void showPackContents (int packId, int kind);

    /** Abandons the API call the worker is carrying out (not an upload or a download) and waits for
        the worker to end, without ever ending it by force. */
    void abandonCurrentCall();

    /** Set by the worker while it carries out an API call (the only kind a new search abandons). */
    std::atomic<bool> carryingOutApiCall{false};
    /** The target of a download the worker has taken off the queue but not yet started (guarded by
        the request queue's lock): a second request for it meanwhile is the same download. */
    juce::File downloadBeingStarted;
    std::atomic<bool> uploading{false};

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};

/** A client for one-shot requests whose reply nobody reads (the usage ping): it deletes itself when
    its worker has completed, or at shutdown when it never ran. */
class API_Adaptor_Deleting : public API_Adaptor, public juce::DeletedAtShutdown
{
public:
    void threadComplete() override;
};

/** Backslashes become "/" and a leading "C:" drive is dropped; a path without a backslash is
    returned unchanged. */
juce::String cleanFilePath (juce::String path);

/** The local file of a download address: the address's path inside the per-user downloads folder
    (a full-quality file on disk stands in for an "_p.mp3" preview), or the preset file for the preset
    download endpoint. juce::File() when the address names no file inside its folder. */
juce::File getLocalFileForDownload (juce::URL url);

/** root followed by the "/"-separated relativePath, each component made safe ("." and ".." and
    empty components dropped); juce::File() when nothing is left or the result is outside root. */
juce::File getSafeChildFile (const juce::File& root, const juce::String& relativePath);

/** One file or folder name from text the service or the user supplies: path separators and control
    characters replaced; empty for a name that is empty, "." or "..". */
juce::String getSafeFileName (const juce::String& name);
