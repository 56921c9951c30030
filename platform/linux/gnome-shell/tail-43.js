
class QuorvelWindowsExtension {
    enable() {
        this._service = new WindowsService();
    }

    disable() {
        this._service?.destroy();
        this._service = null;
    }
}

function init() {
    return new QuorvelWindowsExtension();
}
